// Shards of a range (shard.h).
#include "shard.h"

#include "torvane/torvane.hpp"

namespace torvane::range {

namespace {

// floor(a * b / c) for c > 0 and a * b < 2^64 c: the product in two 64-bit
// halves from 32-bit pieces, then divided a bit at a time (shards are cut
// once a run, so this need not be fast, only portable).
KNumber MultiplyDivide(KNumber a, KNumber b, KNumber c)
{
    static_assert(sizeof(KNumber) == 8, "the product's halves are of 32-bit pieces of a 64-bit K");
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
    uint64_t high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
    const uint64_t low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
    // high < c, so the quotient fits in 64 bits: shift low's bits into the
    // remainder one at a time.
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (high >> 63) != 0;
        high = (high << 1) | ((low >> bit) & 1);
        quotient <<= 1;
        if (carry || high >= c) {
            high -= c;
            quotient |= 1;
        }
    }
    return quotient;
}

// The k-th of the count - 1 cuts, 0 < k < count.
KNumber Cut(KRange range, KNumber k, KNumber count)
{
    constexpr KNumber T = last_nine_period;
    // The multiples of T strictly inside the range: T * (first + i) for
    // i < inside.
    const KNumber first = range.from / T + 1;
    const KNumber last = (range.below - 1) / T; // the largest j with j T < below
    const KNumber inside = last >= first ? last - first + 1 : 0;
    if (inside >= count - 1) {
        // Cut k at the floor(k (inside + 1) / count)-th of them: strictly
        // increasing in k, from the first to at most the last.
        const KNumber i = MultiplyDivide(k, inside + 1, count);
        return (first + i - 1) * T;
    }
    return range.from + MultiplyDivide(range.below - range.from, k, count);
}

} // namespace

KRange ShardOf(KRange range, KNumber index, KNumber count)
{
    if (range.from >= range.below || count <= 1)
        return range;
    const KNumber from = index == 1 ? range.from : Cut(range, index - 1, count);
    const KNumber below = index == count ? range.below : Cut(range, index, count);
    return {from, below};
}

} // namespace torvane::range
