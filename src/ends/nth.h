// The n-th hit of a range for any ends, found from counts: a count from the
// start to where the density puts it a little short of the n-th, another
// count or two where the first fell short or past, then a listing of the
// last few thousand hits. Its cost is a few counts, not the hits before it.
#pragma once

#include "torvane/torvane.hpp"

#include <cstdint>
#include <functional>

namespace torvane::detail {

enum class NthResult { Found, Fewer, Stopped };

// The n-th (n >= 1) hit of the ends with from <= K < below into *hit;
// Fewer when the range holds fewer than n. poll as the counts take it.
NthResult NthHit(Ends ends, uint64_t n, uint64_t from, uint64_t below, unsigned threads,
                 const std::function<bool(double share)>& poll, Road road, Hit* hit);

// The share of all K that are hits of the ends.
double HitDensity(Ends ends);

} // namespace torvane::detail
