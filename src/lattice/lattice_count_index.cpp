
// The count's index (what it holds is in lattice_count_index.h), made in one
// workspace whose three regions each serve several phases in turn:
//
//   A  the rectangles' ends as they are made, in the order of making;
//      then the ends sorted (end) and their places (key);
//   B  each place's shift and name (placeS, placeName);
//   C  the scratch of the sorts of the places and of the ends, and each
//      rectangle's shift and name in the order of making (then its place);
//      then the residues and their
//      scratch of the sort; then the residues, the tables and the spare
//      bytes of the walk and the sweep.
//
// The intervals are cut into pieces without a table of their lengths: an
// interval's length log10(1 + 1/p) falls as p rises, so the pieces of the
// arrangements in increasing order fall in steps, found by bisection.
#include "lattice_count_index.h"

#include "arrangement_ends.h"
#include "period_list.h"
#include "prefetch.h"
#include "span_sort.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace torvane::detail {

LatticeShare::LatticeShare() : parts(std::make_unique<Parts>()) {}
LatticeShare::~LatticeShare() = default;

} // namespace torvane::detail

namespace torvane::detail::lattice {
namespace {

// A rectangle's end while the index is made: its phase in units, as two
// words so that it packs in 12 bytes, and 2 * rectangle + (1 for an upper end).
struct EndPair {
    uint32_t low, high;
    uint32_t key;

    int64_t Phase() const { return static_cast<int64_t>((uint64_t{high} << 32) | low); }
};

EndPair MakeEndPair(int64_t phase, uint32_t key)
{
    const uint64_t bits = static_cast<uint64_t>(phase);
    return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), key};
}

// The pieces of each arrangement's interval: ranges of arrangements
// [start, next start) whose intervals are cut into 2^log2 pieces each, the
// first of them rectangle `first`.
struct PieceRanges {
    struct Range {
        uint32_t start;
        int log2;
        uint64_t first;
    };
    std::vector<Range> ranges; // by start, the last one ending at ArrangementCount
    uint64_t rectangles = 0;

    const Range& Of(uint32_t index) const
    {
        size_t r = ranges.size() - 1;
        while (ranges[r].start > index)
            --r;
        return ranges[r];
    }
};

double LengthOf(const ArrangementPrefixes& prefixes, uint32_t index)
{
    return ToDouble(Subtract(Log10OfPoint(prefixes, index, 1, 0), Log10OfPoint(prefixes, index, 0, 0)));
}

// PieceLog2 of each interval is >= e + 1 exactly for the arrangements below
// b_e, and b_e falls as e rises.
PieceRanges CutPieces(const ArrangementPrefixes& prefixes, int split)
{
    std::vector<uint32_t> below(static_cast<size_t>(split)); // b_e
    for (int e = 0; e < split; ++e) {
        uint32_t lo = 0, hi = ArrangementCount;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (PieceLog2(LengthOf(prefixes, mid), LongestLength, split) > e)
                lo = mid + 1;
            else
                hi = mid;
        }
        below[static_cast<size_t>(e)] = lo;
    }
    PieceRanges cut;
    uint32_t start = 0;
    for (int log2 = split; log2 >= 0; --log2) {
        const uint32_t end = log2 == 0 ? ArrangementCount : below[static_cast<size_t>(log2 - 1)];
        if (end > start) {
            cut.ranges.push_back({start, log2, cut.rectangles});
            cut.rectangles += uint64_t{end - start} << log2;
            start = end;
        }
    }
    return cut;
}

// The rectangles' extremes, as NoteRectangle keeps them.
struct Extremes {
    int64_t sMin = INT64_MAX, sMax = INT64_MIN;
    int64_t windowLow = INT64_MAX, windowHigh = INT64_MIN;
    int64_t maxLength = 0;

    void Note(const ReducedPiece& r, int64_t margin)
    {
        sMin = std::min<int64_t>(sMin, r.s);
        sMax = std::max<int64_t>(sMax, r.s);
        windowLow = std::min(windowLow, r.low - margin);
        windowHigh = std::max(windowHigh, r.high + margin);
        maxLength = std::max(maxLength, r.high - r.low);
    }
    void Join(const Extremes& o)
    {
        sMin = std::min(sMin, o.sMin);
        sMax = std::max(sMax, o.sMax);
        windowLow = std::min(windowLow, o.windowLow);
        windowHigh = std::max(windowHigh, o.windowHigh);
        maxLength = std::max(maxLength, o.maxLength);
    }
};

// The end i of 2^log2 pieces of arrangement `index`'s interval as the
// count's rectangles have it, from the interval's lower end low: the last
// the interval's own upper end, log10(p + 1).
Fixed128 PieceEnd(const ArrangementPrefixes& prefixes, uint32_t index, Fixed128 low, uint32_t i, int log2)
{
    if (i == 0)
        return low;
    return i == (uint32_t{1} << log2) ? Log10OfPointAbove(prefixes, index, low, 1, 0)
                                      : Log10OfPointAbove(prefixes, index, low, i, log2);
}

} // namespace

std::unique_ptr<CountIndex> MakeCountIndex(int k, int split, const LatticeTuning& tuning, unsigned threads,
                                           const Origin& origin, size_t minimumSpare, LatticeShare* share)
{
    if (split < 0 || split > MaxCountSplit)
        throw std::invalid_argument("lattice: no count of intervals cut by 2^" + std::to_string(split) + " (0 to " +
                                    std::to_string(MaxCountSplit) + ")");
    threads = std::max(1u, threads);
    const auto parallel = InParallel(threads);
    auto made = std::make_unique<CountIndex>();
    CountIndex& index = *made;
    Frame& frame = index.frame;
    frame.origin = origin;
    StartFrame(frame, k, LongestLength, tuning);
    if (tuning.residues.empty()) {
        frame.offsets = ThePeriodOffsets();
    } else {
        frame.ownOffsets = tuning.residues;
        std::sort(frame.ownOffsets.begin(), frame.ownOffsets.end());
        frame.offsets = frame.ownOffsets;
    }
    index.shiftUp = ShiftUp(tuning);
    const ArrangementPrefixes& prefixes = TheArrangementPrefixes(threads);
    const PieceRanges pieces = CutPieces(prefixes, split);
    const size_t m = static_cast<size_t>(pieces.rectangles), n = 2 * m, residueCount = frame.offsets.size();
    index.rectangles = m;

    // The layout (lattice_count_index.h; the regions A, B, C above).
    const size_t bucketEntries = std::max<size_t>(1, n) + 3;
    const size_t depthEntries = n / 8 + 2;
    const size_t placeEntries = m / PlacesPerBin + 3;
    const size_t aBytes = std::max(BytesOf<EndPair>(n), BytesOf<int64_t>(n + EndGuards) + BytesOf<uint32_t>(n));
    const size_t bBytes = BytesOf<int32_t>(m + PlaceGuards) + BytesOf<uint32_t>(m);
    const size_t residueBytes = BytesOf<Residue>(residueCount);
    const size_t tableBytes = BytesOf<uint32_t>(bucketEntries) + BytesOf<DepthWord>(depthEntries) + BytesOf<uint32_t>(placeEntries);
    const size_t cBytes = std::max({BytesOf<EndPair>(n) + BytesOf<PlaceInfo>(m), 2 * residueBytes,
                                    residueBytes + tableBytes + (minimumSpare + 7) / 8 * 8});
    const size_t a = 0, b = aBytes, c = aBytes + bBytes;
    LatticeShare::Parts* const shared = share != nullptr ? share->parts.get() : nullptr;
    if (shared != nullptr) {
        // The share's workspace, large enough: its pages were touched by an
        // earlier count and are not mapped afresh.
        if (shared->workspace.Bytes() < c + cBytes) {
            shared->workspace = Workspace();
            shared->workspace = Workspace(c + cBytes);
        }
        index.workspace = &shared->workspace;
    } else {
        index.own = Workspace(c + cBytes);
    }
    Workspace& ws = *index.workspace;

    // The arrangements' lower ends from the share, or into it.
    const bool lowsShared = shared != nullptr && shared->low.size() == ArrangementCount;
    if (shared != nullptr && !lowsShared)
        shared->low.resize(ArrangementCount);
    // The rectangles, in the order of making: their ends into A, their
    // shifts and names into C past the ends' scratch.
    const std::span<EndPair> made1 = ws.At<EndPair>(a, n);
    const std::span<PlaceInfo> byRectangle = ws.At<PlaceInfo>(c + BytesOf<EndPair>(n), m);
    Extremes extremes;
    std::mutex joining;
    ParallelFor(threads, ArrangementCount, 4096, [&](size_t begin, size_t end) {
        Extremes own;
        for (size_t i = begin; i < end; ++i) {
            const uint32_t arrangement = static_cast<uint32_t>(i);
            const PieceRanges::Range& range = pieces.Of(arrangement);
            const uint32_t count = uint32_t{1} << range.log2;
            const uint64_t first = range.first + (uint64_t{arrangement - range.start} << range.log2);
            Fixed128 start;
            if (lowsShared) {
                start = shared->low[arrangement];
            } else {
                start = Log10OfPoint(prefixes, arrangement, 0, 0);
                if (shared != nullptr)
                    shared->low[arrangement] = start;
            }
            Fixed128 low = start;
            for (uint32_t piece = 0; piece < count; ++piece) {
                const Fixed128 high = PieceEnd(prefixes, arrangement, start, piece + 1, range.log2);
                const ReducedPiece r = ReducePiece(frame, low, high, index.shiftUp);
                const uint32_t rect = static_cast<uint32_t>(first + piece);
                made1[2 * size_t{rect}] = MakeEndPair(r.low, 2 * rect);
                made1[2 * size_t{rect} + 1] = MakeEndPair(r.high, 2 * rect + 1);
                byRectangle[rect] = {r.s, NameOf(arrangement, piece, range.log2)};
                own.Note(r, frame.margin);
                low = high;
            }
        }
        std::lock_guard<std::mutex> lock(joining);
        extremes.Join(own);
    });
    frame.sMin = extremes.sMin;
    frame.sMax = extremes.sMax;
    frame.windowLow = extremes.windowLow;
    frame.windowHigh = extremes.windowHigh;
    frame.maxLength = extremes.maxLength;

    // The places: the rectangles by decreasing s (by index where equal),
    // sorted as (-s) << 32 | rectangle in C's scratch; then B holds each
    // place's s and name, and each rectangle's entry in C its place.
    {
        const std::span<uint64_t> order = ws.At<uint64_t>(c, m);
        const std::span<uint64_t> scratch = ws.At<uint64_t>(c + BytesOf<uint64_t>(m), m);
        for (size_t r = 0; r < m; ++r)
            order[r] = static_cast<uint64_t>(-int64_t{byRectangle[r].s}) << 32 | r;
        const uint64_t low = static_cast<uint64_t>(-frame.sMax);
        RadixSortWithin(order, scratch, [](uint64_t o) { return o >> 32; }, low, KeyBits(low, static_cast<uint64_t>(-frame.sMin)));
        const std::span<int32_t> placeS = ws.At<int32_t>(b, m + PlaceGuards);
        const std::span<uint32_t> placeName = ws.At<uint32_t>(b + BytesOf<int32_t>(m + PlaceGuards), m);
        for (size_t p = 0; p < m; ++p) {
            const uint32_t rect = static_cast<uint32_t>(order[p]);
            placeS[p] = byRectangle[rect].s;
            placeName[p] = byRectangle[rect].name;
            byRectangle[rect].s = static_cast<int32_t>(p);
        }
        for (size_t g = m; g < m + PlaceGuards; ++g)
            placeS[g] = INT32_MIN;
        index.placeS = placeS;
        index.placeName = placeName;
    }

    // The ends sorted into C's scratch, then into A as phases and keys.
    {
        const std::span<EndPair> sorted = ws.At<EndPair>(c, n);
        // Every end lies in the window, within the margin of its edges.
        BucketSortInto(std::span<const EndPair>(made1), sorted, [](const EndPair& e) { return e.Phase(); }, parallel,
                       frame.windowLow, frame.windowHigh);
        const std::span<int64_t> end = ws.At<int64_t>(a, n + EndGuards);
        const std::span<uint32_t> key = ws.At<uint32_t>(a + BytesOf<int64_t>(n + EndGuards), n);
        ParallelFor(threads, n, 65536, [&](size_t begin, size_t stop) {
            for (size_t i = begin; i < stop; ++i) {
                // Each rectangle's place asked for some ends ahead.
                if (i + 32 < stop)
                    Prefetch(&byRectangle[sorted[i + 32].key >> 1]);
                end[i] = sorted[i].Phase();
                const uint32_t k2 = sorted[i].key;
                key[i] = 2 * static_cast<uint32_t>(byRectangle[k2 >> 1].s) | (k2 & 1u);
            }
        });
        for (size_t g = n; g < n + EndGuards; ++g)
            end[g] = INT64_MAX;
        index.end = end;
        index.key = key;
    }

    // The residues, made into the upper half of C and sorted into its lower.
    {
        const std::span<Residue> unsorted = ws.At<Residue>(c + residueBytes, residueCount);
        // Their phases from the share, or into it (the period's residues only).
        const bool sharing = shared != nullptr && tuning.residues.empty();
        const bool phasesShared = sharing && shared->phase.size() == residueCount && shared->phasesBase == origin.base;
        if (sharing && !phasesShared) {
            shared->phase.resize(residueCount);
            shared->phasesBase = origin.base;
        }
        ParallelFor(threads, residueCount, 16384, [&](size_t begin, size_t end) {
            for (size_t rank = begin; rank < end; ++rank) {
                Fixed128 phase;
                if (phasesShared) {
                    phase = shared->phase[rank];
                } else {
                    phase = ResiduePhase(frame, static_cast<uint32_t>(rank));
                    if (sharing)
                        shared->phase[rank] = phase;
                }
                unsorted[rank] = ReduceResidue(frame, phase, static_cast<uint32_t>(rank));
            }
        });
        frame.residueSMin = INT64_MAX;
        frame.residueSMax = INT64_MIN;
        for (const Residue& r : unsorted) {
            frame.residueSMin = std::min<int64_t>(frame.residueSMin, r.s);
            frame.residueSMax = std::max<int64_t>(frame.residueSMax, r.s);
        }
        const std::span<Residue> residues = ws.At<Residue>(c, residueCount);
        BucketSortInto(std::span<const Residue>(unsorted), residues, [](const Residue& r) { return r.t; }, parallel);
        index.residues = residues;
    }

    // The tables, past the residues in C.
    size_t at = c + residueBytes;
    {
        // About one end a bucket; each bucket's first end by a count of the
        // ends of every bucket before it (no search, no branch on the ends).
        const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
        while ((span >> index.bucketShift) > std::max<size_t>(1, n))
            ++index.bucketShift;
        const size_t buckets = static_cast<size_t>(span >> index.bucketShift) + 1;
        const std::span<uint32_t> bucket = ws.At<uint32_t>(at, buckets + 1);
        at += BytesOf<uint32_t>(bucketEntries);
        const std::span<const int64_t> end = index.end;
        std::fill(bucket.begin(), bucket.end(), 0);
        for (size_t e = 0; e < n; ++e)
            ++bucket[static_cast<size_t>(static_cast<uint64_t>(end[e] - frame.windowLow) >> index.bucketShift) + 1];
        for (size_t bk = 1; bk <= buckets; ++bk)
            bucket[bk] += bucket[bk - 1];
        index.bucket = bucket;
    }
    {
        const std::span<DepthWord> depth = ws.At<DepthWord>(at, n / 8 + 1);
        at += BytesOf<DepthWord>(depthEntries);
        int64_t before = 0;
        const uint32_t* const key = index.key.data();
        for (size_t w = 0; w < depth.size(); ++w) {
            const size_t count = std::min<size_t>(8, n - 8 * w);
            uint32_t bits = 0;
            for (size_t i = 0; i < count; ++i)
                bits |= (key[8 * w + i] & 1u) << i;
            depth[w] = static_cast<uint64_t>(before) << 8 | bits;
            before += static_cast<int64_t>(count) - 2 * static_cast<int64_t>(CountBits(bits));
        }
        index.depth = depth;
    }
    {
        // About PlacesPerBin places a bin of shifts; placeTable[bin] is the
        // number of places whose s lies at or above the bin's top: those of
        // the bins above it, counted.
        const uint64_t span = static_cast<uint64_t>(frame.sMax - frame.sMin) + 1;
        while ((span >> index.placeShift) > m / PlacesPerBin + 1)
            ++index.placeShift;
        const size_t bins = static_cast<size_t>(span >> index.placeShift) + 1;
        const std::span<uint32_t> table = ws.At<uint32_t>(at, bins);
        at += BytesOf<uint32_t>(placeEntries);
        std::fill(table.begin(), table.end(), 0);
        for (size_t p = 0; p < m; ++p) {
            const size_t bin = static_cast<size_t>(static_cast<uint64_t>(index.placeS[p] - frame.sMin) >> index.placeShift);
            if (bin > 0)
                ++table[bin - 1];
        }
        for (size_t bin = bins - 1; bin > 0; --bin)
            table[bin - 1] += table[bin];
        index.placeTable = table;
    }
    index.spareOffset = at;
    index.spareBytes = ws.Bytes() - at;
    return made;
}

PlacedRectangle RectangleAt(const CountIndex& index, uint32_t place)
{
    const ArrangementPrefixes& prefixes = TheArrangementPrefixes();
    const uint32_t name = index.placeName[place];
    const uint32_t arrangement = name >> 9, piece = (name >> 3) & 63u;
    const int log2 = static_cast<int>(name & 7u);
    const Fixed128 start = Log10OfPoint(prefixes, arrangement, 0, 0);
    const ReducedPiece r = ReducePiece(index.frame, PieceEnd(prefixes, arrangement, start, piece, log2),
                                       PieceEnd(prefixes, arrangement, start, piece + 1, log2), index.shiftUp);
    return {r.low, r.high, r.s, prefixes.value[arrangement], piece, log2};
}

} // namespace torvane::detail::lattice
