// Torvane: the Fibonacci numbers F(K) whose first nine and last nine decimal
// digits are both an arrangement of 1 to 9, for any 64-bit K.
//
//   torvane::count_hits(1, 1000000000000)   // 146436
//   torvane::hits(1, 999999999)             // the 135 hits below 999,999,999
//   torvane::first_nine(329468)             // 245681739, certified
//
// F(K) is never formed: the last nine digits come from the periods of F
// modulo 10^9, the first nine from a logarithm certified with MPFR. Every
// function is safe to call on any number of threads at once; a bad argument
// throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace torvane {

// A K whose F(K) has both ends an arrangement of 1..9.
struct Hit {
    uint64_t k;
    uint32_t first9; // the first nine digits of F(K), certified
    uint32_t last9;  // F(K) mod 10^9
    friend bool operator==(const Hit&, const Hit&) = default;
};

} // namespace torvane
