// torvane-range's lines, written one way for every hit it prints: a
// listing's parts (made on the library's threads: for_each_part) and the
// n-th hit's one line alike, by src/report/lines.h's writers, the one
// formatter of both programs' lines.
//
// A part's lines are written on the thread that prepares it, into the
// part's own room; the calling thread then only writes them out. A report
// line's Ticks are the milliseconds since the line before it was written:
// the lines of a part after its first count them as the part's thread
// writes them, and the first, whose line before is the last part's, is
// written on the calling thread as the part goes out, in the room kept
// before the others.
#pragma once

#include "names.h"
#include "numbers.h"

#include "lines.h"
#include "ticks.h"
#include "torvane/torvane.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace torvane::range {

// A hit's line at out (room for torvane::report::MaxLineLength bytes):
// tsv, report with its Ticks, or a b-file's with the hit's number index
// (from 1); its length.
template <class Hit>
size_t WriteLineOf(char* out, const Hit& hit, OutputFormat format, uint32_t ticks, KNumber index)
{
    using namespace torvane::report;
    switch (format) {
    case OutputFormat::Tsv:
        return WriteTsvLine(out, hit.k, hit.first9, hit.last9);
    case OutputFormat::Bfile:
        return WriteBfileLine(out, index, hit.k);
    case OutputFormat::Report:
    case OutputFormat::Count:
        break;
    }
    return WriteReportLine(out, hit.k, hit.first9, hit.last9, ticks);
}

// On cache lines of its own: the parts' threads write theirs side by side.
class alignas(128) PartLines {
public:
    // On the part's thread: the lines of batch (its first hit's number
    // firstIndex, from 1), but a report's first line.
    template <class Batch>
    void Make(const Batch& batch, OutputFormat format, KNumber firstIndex)
    {
        using torvane::report::MaxLineLength;
        Fit(MaxLineLength * (batch.size() + 1));
        char* at = data_.get() + MaxLineLength;
        if (format == OutputFormat::Tsv) {
            begin_ = MaxLineLength;
            end_ = MaxLineLength + torvane::report::WriteTsvLines(at, batch.data(), batch.size());
            return;
        }
        const bool report = format == OutputFormat::Report;
        uint32_t mark = report ? torvane::report::ReadTickCount() : 0;
        for (size_t i = report ? 1 : 0; i < batch.size(); ++i)
            at += WriteLineOf(at, batch[i], format, report ? torvane::report::TicksSince(&mark) : 0,
                              firstIndex + i);
        begin_ = MaxLineLength;
        end_ = static_cast<size_t>(at - data_.get());
    }

    // On the calling thread, the part's turn come: all its lines, a
    // report's first with the Ticks since *tickMark (which moves to now).
    template <class Batch>
    std::string_view Text(const Batch& batch, OutputFormat format, uint32_t* tickMark)
    {
        if (batch.empty())
            return {};
        if (format == OutputFormat::Report) {
            char first[torvane::report::MaxLineLength];
            const size_t length = WriteLineOf(first, batch[0], format, torvane::report::TicksSince(tickMark), 0);
            begin_ = torvane::report::MaxLineLength - length;
            std::memcpy(data_.get() + begin_, first, length);
        }
        return {data_.get() + begin_, end_ - begin_};
    }

private:
    // Room for at least `bytes`, its old contents not kept.
    void Fit(size_t bytes)
    {
        if (bytes <= capacity_)
            return;
        data_.reset();
        capacity_ = bytes + bytes / 8;
        data_.reset(new char[capacity_]);
    }

    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
    size_t begin_ = 0, end_ = 0;
};

} // namespace torvane::range
