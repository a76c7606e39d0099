// The K whose first nine digits of F(K) alone are an arrangement of 1..9
// (about 3.87 * 10^-4 of all K), counted and listed without the last nine.
//
// For K >= 1000 the first nine digits of F(K) are p exactly when the phase
// w = frac(K log10(phi) - log10(sqrt 5)) lies in I_p = [frac log10 p,
// frac log10(p + 1)) (arrangement_ends.h); below 1000 they come from F(K)
// itself (exact_digits.h). Three roads:
// - the count by floor sums: #{K in [A, B) : w in [a, b)} is S(c - a) -
//   S(c - b), S(y) = sum over K of floor(K alpha + y), for the 2 * 9! ends at
//   once with alpha = P / 2^192 (floor_sum.h), each sum certified (no K has
//   its phase within the sums' error of the end) or else its near K found
//   and decided by MPFR: every 64-bit K in about 0.4 s on one core;
// - the listing by return times (first_listing.cpp): the K of each I_p in
//   turn, a piece of the range at a time, merged in K order;
// - the scan of every K by the engine's first-nine filter and certified
//   digits (first_scan.cpp): the road for short ranges (counted, it is its
//   listing counted), and the other road the tests hold the two above
//   against.
#pragma once

#include "delivery.h"
#include "origin.h"

#include <cstdint>
#include <optional>

namespace torvane::detail {

// The number of K with from <= K < below whose first nine digits are an
// arrangement, by floor sums on `threads` threads. poll(share done) is
// called between chunks of the sums while the calling thread waits;
// nothing when it returns false. Every road here takes an origin
// (origin.h): its K are then origin.base + k for from <= k < below, handed
// on as k.
std::optional<uint64_t> CountFirstBySums(uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll = {},
                                         const Origin& origin = ZeroOrigin());

// The same K with their hits, in increasing K, by the scan of every K.
bool ListFirstByScan(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
                     const Origin& origin = ZeroOrigin());

// The same K by their return times, in increasing K, a piece at a time.
bool ListFirstByReturns(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                        const ListPoll& poll, const Origin& origin = ZeroOrigin());

// For tests: choices that give the same results by other ways.
struct FirstTuning {
    // 74 <= n <= 125: the count's certified window widened to 2^n units of
    // 2^-192, so that K lie near an end and go to MPFR (tests of that path).
    int sumWindowLog2 = 0;
    // 65 <= n <= 96: the listing's window past each end widened to 2^n
    // units of 2^-128, so that its K near an end go to MPFR.
    int listWindowLog2 = 0;
    // The listing's pieces: hits a piece holds at most (0: chosen).
    uint64_t pieceHits = 0;
};

struct FirstStats {
    uint64_t unsureSums = 0; // sums the fast levels left to the exact ones
    uint64_t nearK = 0;      // (K, end) pairs decided by MPFR
};

// The sums and the return times with a tuning's choices, for tests; what
// they met is added to *stats (if given).
uint64_t CountFirstBySumsTuned(uint64_t from, uint64_t below, unsigned threads, const FirstTuning& tuning,
                               FirstStats* stats = nullptr, const Origin& origin = ZeroOrigin());
bool ListFirstByReturnsTuned(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                             const FirstTuning& tuning, FirstStats* stats = nullptr,
                             const Origin& origin = ZeroOrigin());

} // namespace torvane::detail
