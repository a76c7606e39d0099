// What the pieces of the lattice count and listing share (the method is in
// lattice.h): beta's basis and the reduction of a phase (lattice_basis.cpp),
// the frame of a walk in units (lattice_frame.cpp), the passes and the walk
// of their points (lattice_passes.cpp), the choice of basis and split
// (lattice_cost.cpp). The count (lattice_count.cpp, lattice_count_index.cpp)
// and the listing (lattice_listing.cpp) are built of them.
//
// Precision. log10(phi) and log10(sqrt 5) are the engine's 192-bit
// fractions, below the exact values by less than 2^-192. Then:
// - beta = frac(T log10 phi) to 192 bits: below by less than T 2^-192 < 2^-161;
// - theta = frac(q beta), centred, for q < 2^44: within 2^-128 + 2^-117;
// - c_r = frac(r log10 phi - log10 sqrt 5), r < 2^31: within 2^-127; with
//   a window's origin (origin.h) frac(r log10 phi - g) = c_r + j_A beta for
//   the window's first block j_A, within 2^-127 + 2^-191, every j' of the
//   walk then relative to j_A (so below 2^34 however far up the window);
// - t = X - frac(s beta) for |s| < 2^45: within 2^-127 + 2^-116 of X's;
// - a point's phase t_r + u theta_k + v theta_(k+1), |u|, |v| < 2^20, by
//   exact additions: within PhaseErrorBound (2^-116) of frac(c_r + j' beta);
// - an interval end, reduced: within ArrangementEndError (2^-120) + 2^-116.
// Phases are then taken to 64-bit units of 2^(shift - 128), shift >= 28
// (units of 2^-100 or coarser), by truncation: a point's phase is the sum of
// its residue's and its lattice offset's, each truncated, so below the
// 128-bit value by less than 2 units; an end below its value by less than 1.
// A point's distance to an end, in units, is therefore within 2 + 2^-14
// of the exact distance: at Margin = 4 units or more it decides, closer it
// goes to MPFR. (The term psi^K that phi^K / sqrt 5 leaves out moves the
// phase by less than 10^-226.)
#pragma once

#include "lattice_parts.h"

#include "arrangement_ends.h"
#include "candidates.h"
#include "fixed128.h"
#include "origin.h"
#include "wide192.h"
#include "pages.h"
#include "workers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvane::detail::lattice {

constexpr uint64_t Period = LastNinePeriod; // T
constexpr int64_t MarginUnits = 4;

// The lattice's walks share their work among at most this many threads:
// beyond it a count gains nothing measurable, a listing is paced by its
// output, and each thread's share of a piece's bookkeeping would push a
// listing past 64 MB (70 MB at 1024 threads, 55 MB at 256).
constexpr unsigned MaxThreads = 64;

// The largest k of a basis: q_15 + q_16 < 2^31, so that shifts fit in 32
// bits; for the whole 64-bit range k = 15 is also the cheapest.
constexpr int MaxBasis = 15;

// The longest interval is p = 123456789's: log10(1 + 1/p). The units and the
// cutting into pieces need only a bound of it, so that the residues, which
// need nothing else of the intervals, can be made while the intervals are.
inline const double LongestLength = std::log10(1.0 + 1.0 / 123456789.0) * (1 + 1e-9);

// ---------------------------------------------------------------------------
// beta, its convergents and the basis (lattice_basis.cpp)
// ---------------------------------------------------------------------------

struct Convergent {
    uint64_t a; // partial quotient
    uint64_t p;
    uint64_t q;
    Fixed128 theta; // q beta - p, signed
};

// beta's convergents up to q < 2^44, made once.
const std::vector<Convergent>& TheConvergents();

// The basis e0 = (q_k, theta_k), e1 = (q_(k+1), theta_(k+1)) of the lattice
// {(j, j beta - m)}; det = q_(k+1) p_k - q_k p_(k+1) = +-1.
struct Basis {
    int k;
    int64_t q0, q1;
    Fixed128 theta0, theta1;
    int det;
};

// 0 <= k <= MaxBasis, else std::invalid_argument.
Basis MakeBasis(int k);

// A phase X reduced: X = s beta + t (mod 1), s in (-(q_k + q_(k+1)), 0]
// and t between theta_k and theta_(k+1) (to within the rounding of X).
struct Reduced {
    int64_t s;
    Fixed128 t;
};

Reduced Reduce(const Basis& basis, Fixed128 x);

// ---------------------------------------------------------------------------
// The frame of one walk: basis, rectangles, residues, all in units
// (lattice_frame.cpp)
// ---------------------------------------------------------------------------

// Shifts lie in (-(q_k + q_(k+1)), 0]: below 2^31 in magnitude for every
// basis a walk takes (MaxBasis).
struct Rectangle {
    int64_t low;       // reduced phase of its lower end, in units
    int64_t high;      // of its upper end
    int32_t s;         // shift in j
    uint32_t value;    // its arrangement p
    uint16_t piece;    // i of [p + i / 2^e, p + (i + 1) / 2^e)
    int16_t pieceLog2; // e
};

struct Residue {
    int64_t t;     // reduced phase, in units
    int32_t s;
    uint32_t rank; // of its offset r among the frame's offsets
};

// What every walk of one basis shares: the units, the window, the residues.
struct Frame {
    Origin origin;          // K = origin.base + r + j' T
    Basis basis;
    int shift = 0;          // units of 2^(shift - 128)
    int64_t margin = MarginUnits;
    BigVector<Rectangle> rectangles; // the count's; a listing keeps its own
    BigVector<Residue> residues; // by t
    std::vector<uint32_t> ownOffsets; // a tuning's offsets, sorted
    std::span<const uint32_t> offsets; // the residues' r, increasing
    int64_t windowLow = 0, windowHigh = 0; // every end within, widened by the margin
    int64_t sMin = 0, sMax = 0;   // of the rectangles
    int64_t residueSMin = 0, residueSMax = 0;
    int64_t maxLength = 0;  // of a rectangle's phase side, in units
};

// A bucket sort's parts on `threads` threads.
inline auto InParallel(unsigned threads)
{
    return [threads](size_t count, const auto& body) { ParallelFor(threads, count, 1, body); };
}

// A frame's basis and units, with no rectangles noted yet.
void StartFrame(Frame& frame, int k, double maxLength, const LatticeTuning& tuning);

// Pieces per interval of the given length: the smallest 2^e, e <= split,
// that makes each at most maxLength / 2^split.
int PieceLog2(double length, double maxLength, int split);

// 2^-n for the tuning's boundShiftLog2 n > 0 (every end moved up by it), else 0.
Fixed128 ShiftUp(const LatticeTuning& tuning);

// A reduced value in units, held to the bound the frame's units made room
// for (std::logic_error past it).
int64_t Units(const Frame& frame, Fixed128 value);

// The piece [low, high) of an interval (high - low < 1/2) reduced by the
// frame's basis, its low end moved up by shiftUp: its phase ends in units and
// its shift.
struct ReducedPiece {
    int64_t low, high;
    int32_t s;
};
ReducedPiece ReducePiece(const Frame& frame, Fixed128 low, Fixed128 high, Fixed128 shiftUp);

// The residue of frame.offsets[rank] reduced: c_r = frac(r log10 phi - g), g
// the frame's origin's; that phase c_r, and a phase reduced.
Residue MakeResidue(const Frame& frame, uint32_t rank);
Fixed128 ResiduePhase(const Frame& frame, uint32_t rank);
Residue ReduceResidue(const Frame& frame, Fixed128 phase, uint32_t rank);

// Every piece of every interval, reduced, in the order of the arrangements,
// made on `threads` threads, each piece where it belongs.
BigVector<Rectangle> MakeRectangles(const Frame& frame, const ArrangementEnds& logs, double maxLength, int split,
                                    const LatticeTuning& tuning, unsigned threads);

// The rectangles' shifts, window and longest side.
void NoteRectangle(Frame& frame, const Rectangle& r);

// Every residue c_r = frac(r log10 phi - g), g the frame's origin's,
// reduced, by t.
void AddResidues(Frame& frame, const LatticeTuning& tuning, unsigned threads);

// The count's frame of basis k, its intervals cut by `split`, its K from
// the origin's base.
Frame MakeFrame(int k, int split, const LatticeTuning& tuning, unsigned threads, const Origin& origin = ZeroOrigin());

// ---------------------------------------------------------------------------
// Passes: the lattice offsets (u, v) that can put a residue's point in the
// window with j' in range (lattice_passes.cpp)
// ---------------------------------------------------------------------------

struct Pass {
    int64_t c; // u q_k + v q_(k+1): j' = c - s_r
    int64_t d; // u theta_k + v theta_(k+1) in units: the point's phase = t_r + d
    uint32_t first, last; // the residues (by t) whose point can lie in the window
};

// Every (u, v) whose offsets can meet some residue's point with phase in the
// window and jLow <= j' < jHigh, its residues cut into units of work: of
// the frame's residues, or of the given ones (sorted by t, the frame's
// residue shifts theirs).
std::vector<Pass> MakePasses(const Frame& frame, int64_t jLow, int64_t jHigh);
std::vector<Pass> MakePasses(const Frame& frame, std::span<const Residue> residues, int64_t jLow, int64_t jHigh);

// Calls take(point phase, j', residue) for every point of the pass: the
// residues' phases are sorted, so the points come in increasing phase.
template <typename Take>
void WalkPass(const Frame& frame, const Pass& pass, int64_t jLow, int64_t jHigh, Take take)
{
    const Residue* residues = frame.residues.data();
    const uint64_t width = static_cast<uint64_t>(jHigh - jLow);
    for (uint32_t i = pass.first; i < pass.last; ++i) {
        const Residue& r = residues[i];
        const int64_t j = pass.c - r.s;
        if (static_cast<uint64_t>(j - jLow) < width)
            take(r.t + pass.d, j, r);
    }
}

// Whether F(K) of a rectangle's point has its value in the rectangle's piece
// [p + i / 2^e, p + (i + 1) / 2^e): MPFR.
bool InPiece(uint64_t p, uint32_t piece, int pieceLog2, uint128 k);

inline bool InPiece(const Rectangle& r, uint128 k)
{
    return InPiece(r.value, r.piece, r.pieceLog2, k);
}

// The K of a residue's point j' in a rectangle of shift s, the origin's
// base with it.
inline uint128 PointK(const Frame& frame, const Residue& residue, int64_t j, int64_t s)
{
    return frame.origin.base + frame.offsets[residue.rank] + uint128{static_cast<uint64_t>(j + s)} * Period;
}

// ---------------------------------------------------------------------------
// The choice of basis and pieces, by a model of the cost (lattice_cost.cpp)
// ---------------------------------------------------------------------------

struct Choice {
    int k;
    int split;
};

// The count's basis and pieces for a range of blocks, unless the tuning
// names them.
Choice CountChoice(uint64_t blocks, const LatticeTuning& tuning);

// The listing's basis for pieces of `blocks` blocks, unless the tuning
// names it.
int ListBasis(uint64_t blocks, const LatticeTuning& tuning);

} // namespace torvane::detail::lattice
