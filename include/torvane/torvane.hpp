// Torvane: the Fibonacci numbers F(K) whose first nine and last nine decimal
// digits are both an arrangement of 1 to 9, for any 64-bit K.
//
//   #include <torvane/torvane.hpp>
//   torvane::count_hits(1, 1000000000000);   // 146436
//   for (const torvane::Hit& h : torvane::hits(1, 999999999))
//       std::printf("%llu %u %u\n", (unsigned long long)h.k, h.first9, h.last9);
//   torvane::first_nine(329468);             // 245681739, certified
//
// F(K) is never formed: the last nine digits come from the periods of F
// modulo 10^9, the first nine from a logarithm certified with MPFR. Ranges
// are half-open, [from, below), K counted from F(1) = F(2) = 1; an empty
// range (from >= below) gives nothing. Every function is safe to call on any
// number of threads at once; a bad argument throws std::invalid_argument with
// a message. threads = 0 means the CPUs this process may run on.
#pragma once

#include "torvane/hit.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The functions libtorvane.so exports; everything else in it stays hidden.
#if defined(__GNUC__) && !defined(_WIN32)
#define TORVANE_API __attribute__((visibility("default")))
#else
#define TORVANE_API
#endif

namespace torvane {

// The number of hits with from <= K < below: by lattice points for long
// ranges (the whole 64-bit range in about a second on one core), by the
// block walk for short ones.
TORVANE_API uint64_t count_hits(uint64_t from, uint64_t below, unsigned threads = 0);

// The hits with from <= K < below, in increasing K. About 1.5 * 10^-7 of all
// K are hits: for long ranges use for_each_hit.
TORVANE_API std::vector<Hit> hits(uint64_t from, uint64_t below, unsigned threads = 0);

// The same, handed to take a batch at a time in increasing K, in memory that
// stays bounded whatever the range; take returns false to stop early.
// Returns true when the whole range was walked.
TORVANE_API bool for_each_hit(uint64_t from, uint64_t below,
                              const std::function<bool(std::span<const Hit> batch)>& take, unsigned threads = 0);

// The first nine digits of F(k), certified; F(k) itself when it has fewer
// than nine digits (k <= 39). k >= 1: F(0) = 0 has no leading digits.
TORVANE_API uint32_t first_nine(uint64_t k);

// F(k) mod 10^9, any k.
TORVANE_API uint32_t last_nine(uint64_t k);

// The library's version, "0.3.0".
TORVANE_API std::string version();

} // namespace torvane
