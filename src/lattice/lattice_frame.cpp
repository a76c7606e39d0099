// The frame of a walk: its basis, the units its phases are counted in, the
// 9! intervals (or pieces of them) as rectangles reduced into the window
// near phase 0, and the period's residues c_r reduced the same way and sorted
// by phase. Made once a count or a listing, on the caller's threads: the
// residues on a third of them while the rectangles are made.
#include "lattice_internal.h"

#include "first_nine.h"
#include "period_list.h"
#include "radix_sort.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace torvane::detail::lattice {

int PieceLog2(double length, double maxLength, int split)
{
    int e = 0;
    while (e < split && length > maxLength * std::ldexp(1.0, -split) * std::ldexp(1.0, e))
        ++e;
    return e;
}

Fixed128 ShiftUp(const LatticeTuning& tuning)
{
    if (tuning.boundShiftLog2 <= 0)
        return {0, 0};
    const int bit = 128 - tuning.boundShiftLog2; // 2^-n, 0 < n <= 128
    return bit >= 64 ? Fixed128{uint64_t{1} << (bit - 64), 0} : Fixed128{0, uint64_t{1} << bit};
}

namespace {

// The units: reduced phases lie between the thetas (to within their
// rounding), ends up to the longest interval above, moved by the tuning's
// shift; twice their sum is a bound on any value and on the difference of
// two, and it must fit in 61 bits of units.
void ChooseUnits(Frame& frame, double maxLength, const LatticeTuning& tuning)
{
    double bound = 2 * (std::fabs(ToDouble(frame.basis.theta0)) + std::fabs(ToDouble(frame.basis.theta1)) + maxLength);
    if (tuning.boundShiftLog2 > 0)
        bound += std::ldexp(1.0, -tuning.boundShiftLog2);
    frame.shift = std::max(28, 128 - 61 + static_cast<int>(std::ceil(std::log2(bound))));
    if (tuning.marginLog2 > 0) {
        const int bits = 128 - tuning.marginLog2 - frame.shift;
        if (bits > 2)
            frame.margin = std::max<int64_t>(MarginUnits, int64_t{1} << std::min(bits, 60));
    }
}

} // namespace

int64_t Units(const Frame& frame, Fixed128 value)
{
    const int64_t units = ToUnits(value, frame.shift);
    if (units >= (int64_t{1} << 61) || units <= -(int64_t{1} << 61))
        throw std::logic_error("lattice: a reduced phase beyond its bound");
    return units;
}

ReducedPiece ReducePiece(const Frame& frame, Fixed128 low, Fixed128 high, Fixed128 shiftUp)
{
    const Reduced r = Reduce(frame.basis, Add(low, shiftUp));
    return {Units(frame, r.t), Units(frame, Add(r.t, Subtract(high, low))), static_cast<int32_t>(r.s)};
}

Fixed128 ResiduePhase(const Frame& frame, uint32_t rank)
{
    const Fixed128 gamma{frame.origin.g[0], frame.origin.g[1]};
    constexpr U192 alpha = FromMostSignificantFirst(Log10PhiFraction);
    return Subtract(FractionOfProduct(frame.offsets[rank], alpha), gamma);
}

Residue ReduceResidue(const Frame& frame, Fixed128 phase, uint32_t rank)
{
    const Reduced reduced = Reduce(frame.basis, phase);
    assert(reduced.s > INT32_MIN && reduced.s <= 0);
    return {Units(frame, reduced.t), static_cast<int32_t>(reduced.s), rank};
}

Residue MakeResidue(const Frame& frame, uint32_t rank)
{
    return ReduceResidue(frame, ResiduePhase(frame, rank), rank);
}

BigVector<Rectangle> MakeRectangles(const Frame& frame, const ArrangementEnds& logs, double maxLength, int split,
                                    const LatticeTuning& tuning, unsigned threads)
{
    const Fixed128 shiftUp = ShiftUp(tuning);
    std::vector<uint8_t> pieceLog2(ArrangementCount);
    ParallelFor(threads, ArrangementCount, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            pieceLog2[i] = static_cast<uint8_t>(PieceLog2(ToDouble(Subtract(logs.high[i], logs.low[i])), maxLength, split));
    });
    std::vector<size_t> first(ArrangementCount + 1, 0);
    for (uint32_t i = 0; i < ArrangementCount; ++i)
        first[i + 1] = first[i] + (size_t{1} << pieceLog2[i]);
    BigVector<Rectangle> rectangles(first[ArrangementCount]);
    ParallelFor(threads, ArrangementCount, 8192, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int e = pieceLog2[i];
            const uint32_t pieces = 1u << e;
            Fixed128 low = logs.low[i];
            for (uint32_t piece = 0; piece < pieces; ++piece) {
                const Fixed128 high =
                    piece + 1 == pieces ? logs.high[i] : Log10OfPoint(logs, static_cast<uint32_t>(i), piece + 1, e);
                const ReducedPiece r = ReducePiece(frame, low, high, shiftUp);
                rectangles[first[i] + piece] = {r.low, r.high, r.s, logs.value[i], static_cast<uint16_t>(piece),
                                                static_cast<int16_t>(e)};
                low = high;
            }
        }
    });
    return rectangles;
}

void NoteRectangle(Frame& frame, const Rectangle& r)
{
    frame.sMin = std::min<int64_t>(frame.sMin, r.s);
    frame.sMax = std::max<int64_t>(frame.sMax, r.s);
    frame.windowLow = std::min(frame.windowLow, r.low - frame.margin);
    frame.windowHigh = std::max(frame.windowHigh, r.high + frame.margin);
    frame.maxLength = std::max(frame.maxLength, r.high - r.low);
}

void StartFrame(Frame& frame, int k, double maxLength, const LatticeTuning& tuning)
{
    frame.basis = MakeBasis(k);
    ChooseUnits(frame, maxLength, tuning);
    frame.sMin = frame.windowLow = INT64_MAX;
    frame.sMax = frame.windowHigh = INT64_MIN;
}

void AddResidues(Frame& frame, const LatticeTuning& tuning, unsigned threads)
{
    if (tuning.residues.empty()) {
        frame.offsets = ThePeriodOffsets();
    } else {
        frame.ownOffsets = tuning.residues;
        std::sort(frame.ownOffsets.begin(), frame.ownOffsets.end());
        frame.offsets = frame.ownOffsets;
    }
    BigVector<Residue>& residues = frame.residues;
    residues.resize(frame.offsets.size());
    ParallelFor(threads, residues.size(), 16384, [&](size_t begin, size_t end) {
        for (size_t rank = begin; rank < end; ++rank)
            residues[rank] = MakeResidue(frame, static_cast<uint32_t>(rank));
    });
    frame.residueSMin = INT64_MAX;
    frame.residueSMax = INT64_MIN;
    for (const Residue& r : residues) {
        frame.residueSMin = std::min<int64_t>(frame.residueSMin, r.s);
        frame.residueSMax = std::max<int64_t>(frame.residueSMax, r.s);
    }
    BucketSortSigned(residues, [](const Residue& r) { return r.t; }, InParallel(threads));
}

Frame MakeFrame(int k, int split, const LatticeTuning& tuning, unsigned threads, const Origin& origin)
{
    Frame frame;
    frame.origin = origin;
    StartFrame(frame, k, LongestLength, tuning);
    const auto intervals = [&](unsigned share) {
        const ArrangementEnds logs = MakeArrangementEnds(share);
        frame.rectangles = MakeRectangles(frame, logs, LongestLength, split, tuning, share);
        for (const Rectangle& r : frame.rectangles)
            NoteRectangle(frame, r);
    };
    if (threads < 3) {
        intervals(threads);
        AddResidues(frame, tuning, threads);
        return frame;
    }
    // The residues on a third of the threads meanwhile: they write only
    // the frame's residues, offsets and the residues' shifts.
    const unsigned third = threads / 3;
    RunWorkers(
        2,
        [&](unsigned task, std::stop_token) {
            if (task == 0)
                AddResidues(frame, tuning, third);
            else
                intervals(threads - third);
        },
        {});
    return frame;
}

} // namespace torvane::detail::lattice
