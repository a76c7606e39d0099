#include "shard.h"

#include "candidates.h"
#include "wide.h"

namespace torvane::range {

using namespace torvane::detail;

namespace {

// floor(a * b / c) for a * b < 2^64 c.
uint64_t MultiplyDivide(uint64_t a, uint64_t b, uint64_t c)
{
    const U128 product = Multiply64(a, b);
    return Divide128By64(product.high, product.low, c).quotient;
}

// The k-th of the count - 1 cuts, 0 < k < count.
uint64_t Cut(KRange range, uint64_t k, uint64_t count)
{
    constexpr uint64_t T = LastNinePeriod;
    // The multiples of T strictly inside the range: T * (first + i) for
    // i < inside.
    const uint64_t first = range.from / T + 1;
    const uint64_t last = (range.below - 1) / T; // the largest j with j T < below
    const uint64_t inside = last >= first ? last - first + 1 : 0;
    if (inside >= count - 1) {
        // Cut k at the floor(k (inside + 1) / count)-th of them: strictly
        // increasing in k, from the first to at most the last.
        const uint64_t i = MultiplyDivide(k, inside + 1, count);
        return (first + i - 1) * T;
    }
    return range.from + MultiplyDivide(range.below - range.from, k, count);
}

} // namespace

KRange ShardOf(KRange range, uint64_t index, uint64_t count)
{
    if (range.from >= range.below || count <= 1)
        return range;
    const uint64_t from = index == 1 ? range.from : Cut(range, index - 1, count);
    const uint64_t below = index == count ? range.below : Cut(range, index, count);
    return {from, below};
}

} // namespace torvane::range
