// --check FILE: the listing read beside the library's listing of its range
// (the design is in check.h).
#include "check.h"

#include "checked_lines.h"
#include "engine.h"
#include "files.h"
#include "stops.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

namespace torvane::range {

namespace {

std::string Plural(KNumber n, const char* one, const char* many)
{
    return KText(n) + " " + (n == 1 ? one : many);
}

class Checker {
public:
    Checker(const CheckRequest& request, int descriptor)
        : request_(request), lines_(descriptor, *request.format, request.range, request.digest)
    {
    }

    CheckResult Run()
    {
        // The number of hits below the range, which a line's n counts on
        // from, is known before the first line is judged; the count of the
        // range runs beside the listing, as an independent road.
        if (request_.format->indexed)
            indexBase_ = CountHits({1, request_.range.from}, BelowRangeOptions(request_.engine));
        KNumber total = 0;
        std::exception_ptr countError;
        std::jthread counter = StartThread([&] {
            try {
                total = CountHits(request_.range, request_.engine);
            } catch (...) {
                countError = std::current_exception();
            }
        });
        const auto take = [this](const auto& batch) { return Take(batch); };
        const bool finished = ForEachHit(request_.range, take, request_.engine);
        counter.join();
        if (countError)
            std::rethrow_exception(countError);
        if (!result_.fault.empty())
            return result_;
        if (notAHit_) {
            NotAHit();
        } else if (missingBefore_) {
            MissingBefore();
        } else if (linesEnded_ || (finished && !NextLine())) {
            // The lines have ended: at a fault of their own, or with hits
            // still to come, or with the range.
            const LineFault* fault = lines_.Fault();
            result_.lines = lines_.Lines();
            if (fault != nullptr)
                Fault(fault->line, fault->kind, fault->text);
            else if (linesEnded_)
                MissingAtEnd(total - result_.hits);
            else if (result_.hits != total)
                Fault(0, "count",
                      "each line is the library's listing of the range, " + Plural(result_.hits, "hit", "hits") +
                          ", but its count of the range is " + KText(total) +
                          ": the library's two roads disagree; please report this");
            else
                result_.ok = true;
        } else if (finished) {
            // Every hit of the range had its line: this one is extra.
            NotAHit();
        } else {
            Fault(0, "unreadable", "the library's listing of the range stopped before its end");
        }
        result_.bytes = lines_.Bytes();
        if (result_.ok && request_.digest)
            result_.sha256 = lines_.Digest();
        return result_;
    }

private:
    void Fault(KNumber line, const std::string& kind, const std::string& text)
    {
        result_.line = line;
        result_.fault = kind;
        result_.message = (line != 0 ? "line " + KText(line) + ": " : std::string()) + kind + ": " + text;
    }

    bool NextLine() { return lines_.Next(&line_, &number_); }

    // The listing's batch against the lines; false to stop at the first
    // fault, or where what is wrong needs the library to tell.
    template <class Batch>
    bool Take(const Batch& batch)
    {
        for (const auto& hit : batch) {
            if (!pending_) {
                if (!NextLine()) {
                    linesEnded_ = true;
                    firstMissing_ = {hit.k, hit.first9, hit.last9};
                    return false;
                }
                pending_ = true;
            }
            if (line_.k < hit.k) {
                // Between the hit before and this one: no hit.
                notAHit_ = true;
                return false;
            }
            if (line_.k > hit.k) {
                missingBefore_ = true;
                firstMissing_ = {hit.k, hit.first9, hit.last9};
                return false;
            }
            const auto k = [&] { return "K=" + KText(hit.k); };
            if (line_.digits && line_.first9 != hit.first9) {
                Fault(number_, "wrong digits",
                      k() + " has First9 " + std::to_string(hit.first9) + " (certified), not " +
                          std::to_string(line_.first9));
                return false;
            }
            if (line_.digits && line_.last9 != hit.last9) {
                Fault(number_, "wrong digits",
                      k() + " has Last9 " + std::to_string(hit.last9) + ", not " + std::to_string(line_.last9));
                return false;
            }
            if (line_.indexed && line_.index != indexBase_ + result_.hits + 1) {
                Fault(number_, "wrong n",
                      k() + ": n is " + KText(line_.index) + ", want " +
                          KText(indexBase_ + result_.hits + 1));
                return false;
            }
            ++result_.hits;
            previousK_ = hit.k;
            previousLine_ = number_;
            havePrevious_ = true;
            pending_ = false;
        }
        return true;
    }

    void NotAHit()
    {
        Fault(number_, "not a hit",
              "K=" + KText(line_.k) + ": F(K) begins " + std::to_string(FirstNine(line_.k)) + " and ends " +
                  std::to_string(LastNine(line_.k)) + " (no hit for these ends)");
    }

    // The line is past the next hit: it is no hit, or hits are missing
    // before it; the library says which.
    void MissingBefore()
    {
        if (HitsOf({line_.k, line_.k + 1}, request_.engine).empty()) {
            NotAHit();
            return;
        }
        const KNumber start = havePrevious_ ? previousK_ + 1 : request_.range.from;
        const KNumber missing = CountHits({start, line_.k}, request_.engine);
        const std::string first = ", the first K=" + KText(firstMissing_.k);
        if (havePrevious_)
            Fault(number_, "missing hits",
                  Plural(missing, "hit", "hits") + " between K=" + KText(previousK_) + " (line " +
                      KText(previousLine_) + ") and K=" + KText(line_.k) + first);
        else
            Fault(number_, "missing hits",
                  Plural(missing, "hit", "hits") + " from the range's start " +
                      KText(request_.range.from) + " up to K=" + KText(line_.k) + first);
    }

    // The file ended with missing more hits to come.
    void MissingAtEnd(KNumber missing)
    {
        const std::string first = ", the first K=" + KText(firstMissing_.k);
        if (!havePrevious_)
            Fault(result_.lines + 1, "missing hits",
                  "the file has no hits, but the range " + RangeText(request_.range) + " has " +
                      Plural(missing, "hit", "hits") + first);
        else
            Fault(result_.lines + 1, "missing hits",
                  "the file ends after K=" + KText(previousK_) + " (line " + KText(previousLine_) +
                      "), but " + Plural(missing, "more hit follows", "more hits follow") + " before the range's end " +
                      KText(request_.range.below) + first);
    }

    const CheckRequest& request_;
    CheckedLines lines_;
    CheckResult result_;
    ListedLine line_;
    KNumber number_ = 0;   // line_'s
    bool pending_ = false; // line_ is read and waits for its hit
    bool havePrevious_ = false;
    KNumber previousK_ = 0, previousLine_ = 0;
    KNumber indexBase_ = 0;
    bool notAHit_ = false, missingBefore_ = false, linesEnded_ = false;
    KHit firstMissing_{};
};

} // namespace

CheckResult CheckListing(const CheckRequest& request)
{
    // A regular file only: a FIFO is not waited on.
    const FileDescriptor descriptor = OpenInput(request.path);
    if (!descriptor) {
        const int error = errno;
        const std::string kind = NotRegularInput(request.path);
        CheckResult result;
        result.fault = "unreadable";
        result.message = "unreadable: " + (error != EINVAL ? std::string(std::strerror(error))
                                           : kind.empty()  ? std::string("not a regular file")
                                                           : kind + ", not a regular file");
        return result;
    }
    Checker checker(request, descriptor.Get());
    return checker.Run();
}

} // namespace torvane::range
