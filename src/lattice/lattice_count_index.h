// The count's index and what its walk and sweep read (the method is in
// lattice_count.cpp). All of it lies in one workspace, made once a count and
// laid out so that each phase of the making uses again the memory of an
// earlier one (lattice_count_index.cpp): the count of every 64-bit K holds
// some 40 MB, touched once.
//
// - end, key: every rectangle's two phase ends, sorted, and for each
//   2 * place + (1 for an upper end), the place being the rectangle's rank
//   in decreasing shift s;
// - placeS, placeName: each rectangle's s and what names it (its
//   arrangement, piece and pieces), by place;
// - depth: which ends are upper ends, eight to a word with the depth before
//   them, for the depth of a phase (the rectangles that hold it);
// - bucket: the first end at or above each bucket of phases, for the rank
//   of a phase; placeTable the same for the places of a shift;
// - residues: the period's residues reduced, by t;
// - the spare bytes: the rest, for the walk's queries and the sweep.
#pragma once

#include "lattice_internal.h"
#include "workspace.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace torvane::detail {

struct LatticeShare::Parts {
    std::vector<Fixed128> low;   // each arrangement's frac(log10 p), or none yet
    uint128 phasesBase = 0;      // the origin of the phases
    std::vector<Fixed128> phase; // each candidate offset's c_r, or none yet
    Workspace workspace;         // the last count's, its pages touched already
};

} // namespace torvane::detail

namespace torvane::detail::lattice {

// The finest cutting the count takes: 2^6 pieces of an interval.
constexpr int MaxCountSplit = 6;

// A rectangle's shift and its name, the arrangement's index << 9 | piece
// << 3 | pieces' log2 (index < 2^19, piece < 2^6, log2 <= 6), while the
// index is made.
struct PlaceInfo {
    int32_t s;
    uint32_t name;
};

inline uint32_t NameOf(uint32_t index, uint32_t piece, int pieceLog2)
{
    return index << 9 | piece << 3 | static_cast<uint32_t>(pieceLog2);
}

// The set bits of x, without a call: the baseline x86-64 has no popcnt
// instruction, and std::popcount is then a call into the compiler's library.
inline int CountBits(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// Eight ends at a time: the depth before them << 8 | which of them are
// upper ends. DepthStep[bits][k] is what the first k of eight ends add to
// the depth, +1 for a lower end and -1 for an upper one.
using DepthWord = uint64_t;

struct DepthSteps {
    int8_t step[256][8];
};

constexpr DepthSteps MakeDepthSteps()
{
    DepthSteps t{};
    for (int bits = 0; bits < 256; ++bits) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) {
            t.step[bits][k] = static_cast<int8_t>(sum);
            sum += (bits >> k) & 1 ? -1 : 1;
        }
    }
    return t;
}

inline constexpr DepthSteps DepthStep = MakeDepthSteps();

struct CountIndex {
    Frame frame; // basis, units, window and shifts; its rectangles and residues left empty
    size_t rectangles = 0;
    std::span<const int64_t> end; // Ends() ends, then EndGuards of INT64_MAX
    std::span<const uint32_t> key;
    std::span<const int32_t> placeS; // the rectangles' places, then PlaceGuards of INT32_MIN
    std::span<const uint32_t> placeName;
    std::span<const DepthWord> depth;
    std::span<const uint32_t> bucket;
    int bucketShift = 0;
    std::span<const uint32_t> placeTable;
    int placeShift = 0;
    std::span<const Residue> residues;
    Fixed128 shiftUp{0, 0}; // the tuning's move of every end
    size_t spareOffset = 0, spareBytes = 0;
    // The index's own workspace, or a share's, kept from count to count.
    Workspace own;
    Workspace* workspace = &own;

    size_t Ends() const { return key.size(); }
};

// The index of basis k, its intervals cut by `split` (0 to MaxCountSplit,
// else std::invalid_argument), the K from the origin's base, made on
// `threads` threads, with at least minimumSpare spare bytes; what a share
// (if any) holds is taken from it, what it lacks put into it.
std::unique_ptr<CountIndex> MakeCountIndex(int k, int split, const LatticeTuning& tuning, unsigned threads,
                                           const Origin& origin, size_t minimumSpare, LatticeShare* share = nullptr);

// Past the ends and the places' shifts, this many guards that every search
// stops at; about this many places in each bin of shifts.
constexpr size_t EndGuards = 4;
constexpr size_t PlaceGuards = 4;
constexpr size_t PlacesPerBin = 2;

// The number of ends at or below the phase, which lies in the window. A
// bucket holds about one end: four comparisons without a branch, then the
// rare rest.
inline uint32_t Rank(const CountIndex& index, int64_t phase)
{
    uint32_t i = index.bucket[static_cast<size_t>(static_cast<uint64_t>(phase - index.frame.windowLow) >> index.bucketShift)];
    const int64_t* const end = index.end.data();
    for (;;) {
        const uint32_t k = static_cast<uint32_t>(end[i] <= phase) + static_cast<uint32_t>(end[i + 1] <= phase) +
                           static_cast<uint32_t>(end[i + 2] <= phase) + static_cast<uint32_t>(end[i + 3] <= phase);
        i += k;
        if (k < 4)
            return i;
    }
}

// The rectangles that hold a phase of the given rank (lower end at or below
// it, upper end above).
inline int64_t Depth(const CountIndex& index, uint32_t rank)
{
    const DepthWord w = index.depth[rank >> 3];
    return static_cast<int64_t>(w >> 8) + DepthStep.step[w & 0xffu][rank & 7];
}

// The places of the rectangles whose s >= d: a prefix of them. A bin of
// shifts holds about eight places: eight comparisons without a branch (one
// line of shifts), then the rare rest.
inline uint32_t PlacesFrom(const CountIndex& index, int64_t d)
{
    if (d <= index.frame.sMin)
        return static_cast<uint32_t>(index.rectangles);
    if (d > index.frame.sMax)
        return 0;
    uint32_t p = index.placeTable[static_cast<size_t>(static_cast<uint64_t>(d - index.frame.sMin) >> index.placeShift)];
    const int32_t* const s = index.placeS.data();
    for (;;) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < PlaceGuards; ++i)
            k += static_cast<uint32_t>(s[p + i] >= d);
        p += k;
        if (k < PlaceGuards)
            return p;
    }
}

// The rectangle of a place made again as the index made it: its phase
// ends in units and its arrangement.
struct PlacedRectangle {
    int64_t low, high;
    int32_t s;
    uint32_t value, piece;
    int pieceLog2;
};
PlacedRectangle RectangleAt(const CountIndex& index, uint32_t place);

} // namespace torvane::detail::lattice
