// The fast floor sums of the both-ends count (the method, the precision
// and the certificate are in both_sums.h): the levels' tables made once a
// range, the sums of many ends level by level, and the table of the first
// levels' outcomes that every sum of every class shares.
#pragma once

#include "both_sums.h"
#include "both_sums_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane::detail::both_sums {

inline constexpr int UnitShift = 131;                        // a unit is 2^131 of the 256-bit values: 2^-125 of a turn
inline constexpr int UnitBits = 256 - UnitShift;             // a turn is 2^125 units
inline constexpr K128 Turn = K128{1} << UnitBits;
inline constexpr uint32_t MaxAbove = 7;                      // the most each sum's n may lie above N_i
inline constexpr K128 Slack = 256;                           // units: the fast values' error, 2 a level, for < 128 levels

// One level i >= 1 of the fast sums, for sums whose n here is N_i + d, its
// values in 128-bit words or, where they all lie below 2^62 (the deeper
// half of the levels for the whole range), in 64-bit ones.
template <typename Word>
struct LevelOf {
    Word m;                      // m_i in units
    Word low, span;              // a remainder r is sure when r - low < span
    Word above[MaxAbove + 1];    // (a_i N_i mod m_i) + a_i d, in units
    uint64_t tq[MaxAbove + 1];   // Triangle(N_i + d) q_i mod 2^64
    uint64_t n[MaxAbove + 1];    // N_i + d mod 2^64
    uint64_t reciprocal;         // quotients by m: (x >> shift) * reciprocal >> (64 + scale)
    int shift = 0;
    int scale = 0;
    uint32_t tMax = 0;           // q_i: the largest quotient of a remainder from the level above
    uint32_t uMax = 0;           // the largest quotient of the level's y the tables hold
    bool nextZero = false;       // N_(i+1) = 0: a sum whose next d is 0 is done
    const Word* multiple = nullptr; // floor(k m_i / unit), k <= uMax + 1
};
using FastLevel = LevelOf<K128>;
using FastLevel64 = LevelOf<uint64_t>;

struct FastTables {
    uint64_t n = 0;      // the run's n mod 2^64
    K128 n1 = 0;         // N_1 = floor(beta n / 2^256) (not reduced)
    K128 rest0 = 0;      // beta n mod 2^256, in units
    K128 windowUnits = 0; // 2D in units
    int unitShift = UnitShift; // a unit is 2^unitShift of the chain's values: the chain's bits less UnitBits
    std::vector<FastLevel> levels;     // levels[0] unused, then the 128-bit ones
    std::vector<FastLevel64> levels64; // the levels after them
    std::vector<K128> multiples;
    std::vector<uint64_t> multiples64;
};

// The levels' tables of a run of n (< 2^128), each sum's window 2D
// (windowUnits, in units), of beta's chain or of the one given (whose bits
// set the units: 2^-125 of a turn either way).
FastTables MakeFastTables(K128 n, K128 windowUnits);
FastTables MakeFastTables(const ExactChain& chain, K128 n, K128 windowUnits);

struct SumResult {
    uint64_t sum;
    bool sure;
};

// The first `levels` levels of every sum at once. A sum at b (b < 2 Turn)
// is n * floor(b / Turn) plus a sum at its low part, low = b mod Turn, and
// what those levels make of a low part (their quotients, so the sum's part,
// the next d, whether it is done, and whether it is sure so far) is the same
// for every low part of one piece of [0, Turn), its remainder low + offset:
// the pieces are the cuts of [0, Turn) where any of those quotients or
// bounds changes, made by following each piece through the levels with the
// kernel's own rules: 86,000 pieces for the first 6 levels of the whole
// range (7 MB), 370,000 for 7.
struct Piece {
    K128 start;              // the piece holds the low parts from here to the next piece's start
    K128 offset;             // the remainder entering the next level is low + offset (mod 2^128)
    K128 sureLow, sureHigh;  // the levels so far are sure when sureLow <= low < sureHigh
    uint64_t sum;            // their part of the sum, mod 2^64
    uint32_t d;
    bool done;
};

struct PieceTable {
    size_t levels = 0;       // the levels [1, levels] are in the pieces (0: none)
    std::vector<Piece> pieces;
};

// The table of as many first levels as keep it within maxPieces pieces and
// maxLevels levels (and within the 128-bit levels).
PieceTable MakePieceTable(const FastTables& tables, size_t maxPieces, size_t maxLevels);

// out[k] = the sum at b[k] (units, b < 2 Turn) for k < count, from the
// pieces' levels on where the table has any. The b of one call must be
// decreasing but for one step up (as the ends of a class are).
void FastSums(const FastTables& tables, const PieceTable& pieces, const K128* b, size_t count, SumResult* out);

} // namespace torvane::detail::both_sums
