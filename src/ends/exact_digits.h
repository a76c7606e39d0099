// The first nine digits of F(K) from F(K) itself (GMP), for the small K where
// the closed form's leaving out psi^K needs a bound of its own: every listing
// and count takes its K below ExactBelow from here.
#pragma once

#include <cstdint>
#include <vector>

namespace torvane::detail {

// F(999) has 209 digits; from 1000 on the certified phase serves.
inline constexpr uint64_t ExactBelow = 1000;

// The first nine digits of F(k), or F(k) itself when it has fewer than nine
// (k <= 39). 1 <= k < ExactBelow.
uint32_t ExactFirstNine(uint64_t k);

// The K < ExactBelow whose first nine digits are an arrangement of 1..9, in
// increasing order (none: the first is 2749), from F(K) itself, made once.
const std::vector<uint64_t>& ExactFirstNineHits();

} // namespace torvane::detail
