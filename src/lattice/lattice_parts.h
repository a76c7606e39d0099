// The lattice's parts (the method is in lattice.h), with the choices that
// tests and measurements make of them: the basis and the cutting of the
// intervals, ends moved to test the MPFR path, a few residues alone; what a
// walk met; the listing's frame and pieces; beta's convergents; the points a
// count walks. Any choice gives the same count and the same hits. The
// lattice's own count and listing (lattice_count.cpp, lattice_listing.cpp)
// are built of these; the dispatch takes only lattice.h.
#pragma once

#include "lattice.h"
#include "origin.h"
#include "pages.h"
#include "torvane/hit.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace torvane::detail {

// The choices of one lattice walk, for tests and measurements: any choice
// gives the same count and the same hits.
struct LatticeTuning {
    int basis = -1;          // k of the basis (q_k, q_(k+1)); -1: chosen from the range
    int split = -1;          // the counted intervals cut into pieces of at most maxL / 2^split; -1: chosen
    bool middle = true;      // false: every point through the sweep, none by depth alone
    int boundShiftLog2 = 0;  // n > 0: every interval end computed 2^-n too high (tests the MPFR path)
    int marginLog2 = 0;      // n > 0: points within 2^-n of an end are decided by MPFR
    std::vector<uint32_t> residues; // empty: every candidate offset; else only these
};

struct LatticeStats {
    int basis = 0;
    int split = 0;
    uint64_t rectangles = 0;
    uint64_t points = 0;
    uint64_t sweptQueries = 0;
    uint64_t nearTies = 0; // (point, rectangle) pairs decided by MPFR
};

// CountBlocksByLattice with the tuning's choices, what it met into *stats
// (if given).
uint64_t CountBlocksByLatticeTuned(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const LatticeTuning& tuning,
                                   LatticeStats* stats = nullptr, const Origin& origin = ZeroOrigin());

// What a listing keeps for every piece it lists: its basis, its rectangles
// by their lower end, the residues. Made once, shared read-only by threads.
struct ListingFrame;
// Made on `threads` threads.
std::shared_ptr<const ListingFrame> MakeListingFrame(uint64_t blocksPerPiece, unsigned threads,
                                                     const LatticeTuning& tuning = {},
                                                     const Origin& origin = ZeroOrigin());

// The hits of a piece of blocks in increasing K, packed in 8 bytes:
// (j - firstBlock) << 39 | rank << 19 | rectangle, the rank being the
// offset's among the period's, in increasing order, so that packed hits
// order as their K. Kept from piece to piece so that the memory is reused.
struct ListedHits {
    static constexpr int RectangleBits = 19; // 9! < 2^19
    static constexpr int RankBits = 20;      // 567,168 < 2^20
    uint64_t firstBlock = 0;
    BigVector<uint64_t> hits;
};

// The hits of the blocks [firstBlock, endBlock) (endBlock * T <= 2^64), on
// `threads` threads, into out. About 220 hits a block: pieces of a few
// thousand blocks keep this to megabytes. runs: each thread's hits before
// they are sorted, kept by the caller.
void ListBlocks(const ListingFrame& frame, uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                ListedHits& out, std::vector<BigVector<uint64_t>>& runs, LatticeStats* stats = nullptr);

// A packed hit as a Hit.
Hit UnpackHit(const ListingFrame& frame, const ListedHits& hits, uint64_t packed);

// The partial quotients of beta's continued fraction as the lattice walk
// derives them, and theta_k = q_k beta - p_k, for the first `count`.
struct ConvergentInfo {
    uint64_t partialQuotient;
    uint64_t q;
    double theta;
};
std::vector<ConvergentInfo> BetaConvergents(int count);

// How far the lattice walk's reduced phase of a point, before it is taken to
// units, may lie from the exact frac(c_r + j beta) (see lattice_internal.h).
inline constexpr double PhaseErrorBound = 0x1p-116;

// For tests: every point a count of the blocks [firstBlock, endBlock) walks,
// as take(r, j', phase in units); returns the units' shift (a unit is
// 2^(shift - 128)). The phase is below the 128-bit one by less than 2 units,
// which is within PhaseErrorBound of centred frac(c_r + j' beta) (with an
// origin, of the phase of origin.base + r + j' T).
int WalkPoints(uint64_t firstBlock, uint64_t endBlock, const LatticeTuning& tuning,
               const std::function<void(uint32_t r, int64_t j, int64_t phase)>& take,
               const Origin& origin = ZeroOrigin());

} // namespace torvane::detail
