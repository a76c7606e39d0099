// The count of the K of [A, B), 1 <= A <= B <= 2^128 - 1, whose first nine
// and last nine digits of F(K) are both arrangements of 1..9, at a cost that
// grows with the logarithm of the range, not with the range: by residue
// classes and floor sums.
//
// The method. K's last nine digits are an arrangement exactly when K mod T,
// T = 1.5 * 10^9, is one of the period's 567,168 offsets r (period_list.h),
// and then (r >= 541) its first nine are p exactly when the phase
// frac(c_r + j beta) lies in I_p = [log10 p - 8, log10(p + 1) - 8), K =
// r + j T, c_r = frac(r log10 phi - log10 sqrt 5), beta = frac(T log10 phi).
// Every class's j run over one common [jA, jB), jA = floor(A / T), jB =
// floor(B / T), but for one j at each end (j = jA is out when r < A mod T,
// j = jB in when r < B mod T), which is decided by itself. Over the common
// run, n = jB - jA, the count of a class is a sum over the 9! intervals of
// differences of floor sums
//   #{0 <= i < n : frac(x + i beta) in [a, b)} = S(x - a + 1) - S(x - b + 1),
//   S(y) = sum over 0 <= i < n of floor(y + i beta),
// x the phase of K = r + jA T. Each S is Euclid's algorithm on
// (2^256, beta 2^256) carried with n and y (ExactChain): the chain's moduli,
// multipliers and quotients are the same for every sum of every class, and
// so, within a few units, are the n of each level (n_i = N_i + d, d <= 7),
// so that each level's N_i, a_i N_i mod m_i and its multiples are made once
// for the whole count and a level costs a sum a few 128-bit additions and
// two small quotients (FastSums, both_sums.cpp). For the whole of
// [1, 2^128 - 1) that is some 50 levels for each of the 725,760 ends of
// each of the 567,168 classes, and for a range 2^64 wide some 17 (the
// levels are those of beta's convergents up to n).
//
// Precision and certificate. Phases are carried in 256-bit fixed point:
// beta 2^256, log10(phi) and log10(sqrt 5) 2^320 from MPFR at 704 bits, so
// that the phase of every K = r + j T below 2^128 lies within (j + 2) 2^-256
// <= 2^-156 of its exact value. The fast sums read the class's phase and the
// interval ends (arrangement_ends.h, within 2^-120) in units of 2^-125 of a
// turn: every end's y lies within D = 2^-118 of the exact one; each sum is
// taken at y - D and says whether its levels stay in step with those of
// y + D (every remainder at least Slack units inside its modulus less 2D;
// the units' error grows by at most 2 a level and Slack is 2^8), which is so
// only when no K of the class has its phase within about 2D of the end; then
// the sum is the exact count's, as S only grows with y. A sum that is not in
// step is taken again exactly (GMP) with the end from MPFR at 320 bits and
// the class's phase to 2^-256, in a window D' = 2^-150 (above the 2^-155 of
// those errors). One still not in step has a K within 2D' of the end: such K
// are found by halving the run (each half's count of them is again a
// difference of two sums) and each is decided by MPFR (FirstNineAtLeast,
// from 384 bits up). Over the whole of [1, 2^128) about 1.4 * 10^-4 of the
// sums went to GMP in the classes measured (822 of 5,806,080 in 8 classes:
// mostly remainders of the deepest levels, whose moduli are only some 2^20
// to 2^30 units, within the slack or the window of an end), about 1% of a
// class's time; no K is expected to go to MPFR (the K of the range times
// the ends times 2D' is about 10^-4). Sums are kept mod 2^64 and a class's
// count is put together from it and the density's n * sum |I_p|: the count
// differs from
// that by at most 9! times the discrepancy of the rotation (Ostrowski: below
// 3 plus the sum of the partial quotients up to n, some 900), far below
// 2^63; a class whose difference passes 2^40 is an error, not a count.
//
// Short runs (n at most directBlocks) are counted K by K instead: each K's
// phase from the 256-bit constants, its interval by a binary search, MPFR
// where it lies within 2^-108 of an end.
//
// Cost. A class costs 2 * 9! sums of L(n) + 1 levels each, L(n) the levels
// of beta's chain whose reference N_i is not yet 0 (49 for the whole of
// [1, 2^128 - 1), n = 2.27e29; 16 for a range 2^64 wide, n = 1.23e10; 9 for
// n = 2^20), a level some 60 instructions a sum (two small quotients, two
// remainders and their bounds), on 64-bit words for the deeper levels whose
// values lie below 2^62 (about 20 of the 49); the first 6 levels of every
// sum come from a table of what they make of each piece of the phases
// (both_sums_fast.h: 86,000 pieces, found by a walk along a class's ends in
// order), some 10% of a class's time saved. The tables cost some 0.1 s a
// range (the levels, the pieces, the interval ends). Measured side by side
// with `torvane-range --count --below 18446744073709551615 --threads 1` on
// a shared machine (hyperfine, 2027-01-03, load 20 to 35 on 15 cores): a
// class of the whole range 0.207 s against that count's 0.49 s (0.42 times
// it; 0.56 in an earlier run where the count took 0.38 s), so all 567,168
// classes some 33 core-hours; a class of a range 2^64 - 1 wide at 2^100
// 0.066 s, 10 core-hours for the range, where the lattice (whose cost grows
// with n) takes today's half second at 64-bit K. The
// two would meet near n = 2 * 10^15 (a range of some 3 * 10^24 K: estimated
// from the lattice's cost growing as n, not measured).
//
// K128 is the library's uint128: the compiler's unsigned __int128, which
// the fast levels (both_sums_fast.h) and the classes' count need (the
// build leaves them out where the compiler has none); the constants, the
// exact chain and MPFR's decisions (both_sums_internal.h) take either.
#pragma once

#include "torvane/uint128.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace torvane::detail {

using K128 = torvane::uint128;

// For tests and measurements: choices that give the same count by other
// ways.
struct BothSumsTuning {
    // 40 <= n <= 117: the fast sums' window D widened to 2^-n, so that more
    // sums go to the exact ones.
    int fastWindowLog2 = 0;
    // 40 <= n <= 149: the exact sums' window widened to 2^-n, so that K near
    // the ends are found by halving and decided by MPFR.
    int exactWindowLog2 = 0;
    // Classes whose run has at most this many j are counted K by K; -1: the
    // default (DefaultDirectBlocks).
    int64_t directBlocks = -1;
    // The first levels shared by every sum through a table of pieces: at
    // most this many levels; -1: as many as the table's bound allows; 0:
    // none, every sum from level 0.
    int pieceLevels = -1;
};

struct BothSumsStats {
    uint64_t classes = 0;   // classes counted
    uint64_t fastSums = 0;  // floor sums by the fast levels
    uint64_t exactSums = 0; // sums the fast levels left to GMP
    uint64_t nearK = 0;     // (K, end) pairs decided by MPFR in the sums
    uint64_t directK = 0;   // K decided one by one (the classes' ends, short runs)
    uint64_t mpfrK = 0;     // of those, decided by MPFR
};

class BothEndsSums {
public:
    static constexpr uint32_t Classes = 567168;
    // Where K by K costs about as much as the sums (measured: a class of
    // 2^18 j took 32 ms K by K and 44 ms by sums, one of 2^16 j 6 and 33).
    static constexpr int64_t DefaultDirectBlocks = 300000;

    // The count of [from, below), made ready: the constants, the interval
    // ends and the levels' tables, on `threads` threads. Throws
    // std::invalid_argument unless 1 <= from <= below (below <= 2^128 - 1 by
    // its type).
    BothEndsSums(K128 from, K128 below, unsigned threads = 1, const BothSumsTuning& tuning = {});
    ~BothEndsSums();
    BothEndsSums(const BothEndsSums&) = delete;
    BothEndsSums& operator=(const BothEndsSums&) = delete;

    // n = jB - jA, the common run of j.
    K128 Blocks() const;

    struct Progress {
        K128 count;      // the hits of the classes [first, reached)
        uint32_t reached; // every class below this is counted
    };
    // The hits of the classes with index in [first, end) (the offsets in
    // increasing order; first <= end <= Classes, else std::invalid_argument),
    // on `threads` threads, each taking the next class. poll(reached) is
    // called on the calling thread every 50 ms or so; when it returns false
    // the count stops after the classes under way and gives what it has
    // (the first class is counted whatever the poll says, so that a call
    // with first < end always gets past first): resuming from `reached`
    // counts the rest, and the classes' counts add up to the whole range's.
    // Thread-safe (const).
    Progress Count(uint32_t first, uint32_t end, unsigned threads,
                   const std::function<bool(uint32_t reached)>& poll = {}, BothSumsStats* stats = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<const Impl> impl_;
};

// The whole count of [from, below) on `threads` threads; poll(share done)
// as above; nothing when it stopped the count.
std::optional<K128> CountBothBySums(K128 from, K128 below, unsigned threads,
                                    const std::function<bool(double share)>& poll = {});

} // namespace torvane::detail
