// A run over the range, step by step (run.h): the output opened (fresh,
// resumed, or already done), the hits below the range counted for a
// b-file's numbers, then the n-th hit, the count (by units past 2^64:
// count_job.h) or the listing, and the end: the file in place and the
// record written.
#include "run.h"

#include "count_job.h"
#include "engine.h"
#include "lines.h"
#include "output.h"
#include "progress.h"
#include "record.h"
#include "stops.h"
#include "ticks.h"
#include "writes.h"

#include "torvane/torvane.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <unistd.h>

namespace torvane::range {

namespace {

using namespace torvane::report;

// One hit's line (a torvane::Hit or a KHit); index is its place among the
// hits from K = 1 (b-files).
template <class Hit>
void AppendLine(std::string& text, const Hit& hit, OutputFormat format, uint32_t* tickMark, KNumber index)
{
    char line[MaxLineLength];
    size_t length;
    if (format == OutputFormat::Tsv) {
        length = WriteTsvLine(line, hit.k, hit.first9, hit.last9);
    } else if (format == OutputFormat::Bfile) {
        length = WriteBfileLine(line, index, hit.k);
    } else {
        length = WriteReportLine(line, hit.k, hit.first9, hit.last9, TicksSince(tickMark));
    }
    text.append(line, length);
}

class RangeRun {
public:
    explicit RangeRun(const RangeOptions& options)
        : options_(options), range_(RangeOf(options)),
          run_{range_.from, range_.below, FormatOf(options), torvane::version(), options.ends, {}},
          output_(!options.record.empty()), engine_(EngineOptions(options))
    {
    }

    int Run()
    {
        if (CountsByUnits(options_)) {
            // The job's units are part of the run's identity, and so of its
            // state: a state of other units is another run's.
            job_ = Interruptible([&] {
                return std::make_unique<torvane::wide::CountJob>(options_.from, options_.below, UnitEngine());
            });
            run_.job = UnitsOf(*job_, options_.shard, options_.shards);
        }
        if (!options_.output.empty()) {
            bool done = false;
            if (const int status = Open(&done); status != 0 || done)
                return status;
        }
        earlierSeconds_ = output_.Totals().seconds;
        start_ = std::chrono::steady_clock::now();
        progress_.emplace(!options_.quiet && isatty(STDERR_FILENO), options_.output.empty(), range_);
        const KNumber hitsBefore = HitsBefore();
        const int status = options_.nth != 0 ? Nth(hitsBefore) : options_.count ? Count() : List(hitsBefore);
        if (status != 0)
            return status;
        if (!output_.Finish(Work()))
            return WriteError();
        return WriteRecord();
    }

private:
    // --output FILE by way of its state: 0 to go on, *done when the state
    // says the range is done already (the record then written from it), or
    // the status of a refusal or a failure.
    int Open(bool* done)
    {
        std::string message;
        switch (output_.OpenFile(options_.output, run_, StopSignal, &message)) {
        case Output::Start::Refused:
            return Complain(message, 2);
        case Output::Start::Failed:
            return Complain(message, 1);
        case Output::Start::Stopped:
            EndByStopSignal();
        case Output::Start::AlreadyDone:
            *done = true;
            return WriteRecord();
        case Output::Start::Fresh:
        case Output::Start::Resumed:
            break;
        }
        return 0;
    }

    // A b-file numbers the hits from K = 1: a range from A starts at the
    // count below A plus 1.
    KNumber HitsBefore()
    {
        if (options_.count || options_.format != OutputFormat::Bfile || range_.from <= 1)
            return 0;
        return Interruptible([&] { return CountHits({1, range_.from}, BelowRangeOptions(CountEngine())); });
    }

    int Nth(KNumber hitsBefore)
    {
        const std::optional<KHit> hit = Interruptible([&] { return NthHit(options_.nth, range_, CountEngine()); });
        if (!hit)
            return Complain("--nth " + KText(options_.nth) + ": the range holds fewer hits (" +
                                RangeOptionsText(range_) + ", --ends " + NameOf(options_.ends) + ")",
                            1);
        uint32_t tickMark = ReadTickCount();
        std::string line;
        AppendLine(line, *hit, options_.format, &tickMark, hitsBefore + options_.nth);
        return Write(line, 1);
    }

    int Count()
    {
        if (job_)
            return CountUnits();
        const KNumber count = Interruptible([&] { return CountHits(range_, CountEngine()); });
        return Write(KText(count) + "\n", count);
    }

    // The run's units of the job, from those its state says are done, in
    // steps of a second or more, the state saved after each (a few hundred
    // bytes, no lines to sync: a kill loses one step at most) and at a stop.
    int CountUnits()
    {
        const JobUnits& units = run_.job;
        torvane::wide::CountJob::Progress done;
        done.reached = options_.output.empty() ? units.from : output_.Totals().unitReached;
        done.count = options_.output.empty() ? 0 : output_.Totals().counted;
        steps_ = UnitSteps{units.from, units.below, done.reached, done.reached};
        const auto saved = [&](const torvane::wide::CountJob::Progress& now) {
            output_.UnitsCounted(now.reached, now.count);
            return output_.Reached(range_.from, Work(), true);
        };
        bool whole = false;
        try {
            whole = CountInSteps(*job_, &done, units.below, options_.threads != 0 ? options_.threads
                                                                                  : torvane::default_threads(),
                                 &steps_, saved);
        } catch (const torvane::stopped&) {
            // Every unit done before the stop kept, then the signal.
            progress_->Clear();
            output_.UnitsCounted(done.reached, done.count);
            const bool kept = output_.Reached(range_.from, Work(), true);
            if (StopSignal)
                EndByStop();
            if (!kept)
                return WriteError();
            throw;
        }
        progress_->Clear();
        if (!whole)
            return WriteError();
        if (StopSignal)
            EndByStop();
        return Write(KText(done.count) + "\n", done.count);
    }

    int List(KNumber hitsBefore)
    {
        uint32_t tickMark = ReadTickCount();
        std::string text;
        bool failed = false;
        KNumber index = hitsBefore + output_.Totals().hits; // the last line's, resumed or not
        const auto take = [&](const auto& found) {
            text.clear();
            for (const auto& hit : found)
                AppendLine(text, hit, options_.format, &tickMark, ++index);
            if (!text.empty()) {
                progress_->BeforeLines();
                if (!output_.Write(text, found.size(), StopSignal)) {
                    failed = !StopSignal;
                    return false;
                }
            }
            if (!output_.Reached(KNumber{found.reached()}, Work(), StopSignal != 0)) {
                failed = true;
                return false;
            }
            if (StopSignal)
                return false;
            progress_->Update(KNumber{found.reached()}, output_.Totals().hits, !text.empty());
            return true;
        };
        torvane::Options engine = engine_;
        engine.poll = [](double) { return StopSignal == 0; };
        const KNumber from = output_.Totals().reached > range_.from ? output_.Totals().reached : range_.from;
        bool finished = false;
        try {
            finished = ForEachHit({from, range_.below}, take, engine);
        } catch (const torvane::stopped&) {
            // A stop by the poll, told as such rather than as false.
        }
        progress_->Clear();
        if (failed)
            return WriteError();
        if (finished)
            return 0;
        // The state as far as the lines written, then the signal.
        const int status = output_.Reached(output_.Totals().reached, Work(), true) ? 0 : WriteError();
        if (StopSignal)
            EndByStop();
        return status != 0 ? status : Complain("the listing stopped before the end of the range", 1);
    }

    // The lines of a count or of the n-th hit.
    int Write(const std::string& lines, KNumber hits)
    {
        if (output_.Write(lines, hits, StopSignal))
            return 0;
        if (StopSignal)
            EndByStop();
        return WriteError();
    }

    // The engine's options for the job of a count by units, whose poll
    // draws the progress line of the run's units.
    torvane::Options UnitEngine()
    {
        torvane::Options engine = engine_;
        engine.poll = [this](double share) {
            if (StopSignal)
                return false;
            if (progress_)
                progress_->UpdateCount(steps_.Done(share));
            return true;
        };
        return engine;
    }

    // The engine's options for a count, whose poll draws the progress line.
    torvane::Options CountEngine()
    {
        torvane::Options engine = engine_;
        engine.poll = [this](double share) {
            if (StopSignal)
                return false;
            progress_->UpdateCount(share);
            return true;
        };
        return engine;
    }

    // A count that a signal may stop: then the process ends by that signal.
    template <class Count>
    std::invoke_result_t<Count> Interruptible(Count&& count)
    {
        try {
            auto result = count();
            if (progress_)
                progress_->Clear();
            if (StopSignal)
                EndByStop();
            return result;
        } catch (const torvane::stopped&) {
            if (progress_)
                progress_->Clear();
            if (StopSignal)
                EndByStop();
            throw;
        }
    }

    int WriteRecord()
    {
        if (options_.record.empty())
            return 0;
        const Record record =
            RunRecord(run_, output_.Totals(), options_.output, options_.nth, CountCandidates(run_.Range()));
        if (!ReplaceFile(options_.record, record.Text()))
            return Complain("cannot write " + options_.record + ": " + std::strerror(errno), 1);
        return 0;
    }

    int WriteError()
    {
        return Complain("cannot write " + output_.ErrorFile() + ": " + std::strerror(output_.Error()), 1);
    }

    // A stop: the lock file goes with the run, as on any other end.
    [[noreturn]] void EndByStop()
    {
        output_.RemoveLock();
        EndByStopSignal();
    }

    // Seconds of work, over every run that took part.
    double Work() const
    {
        return earlierSeconds_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    const RangeOptions& options_;
    const KRange range_;
    RunIdentity run_; // a count by units' job set in Run
    std::unique_ptr<torvane::wide::CountJob> job_;
    UnitSteps steps_;
    Output output_;
    const torvane::Options engine_;
    std::optional<Progress> progress_;
    double earlierSeconds_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

int RunRange(const RangeOptions& options)
{
    RangeRun run(options);
    return run.Run();
}

} // namespace torvane::range
