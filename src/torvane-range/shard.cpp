// Shards of a range (shard.h).
#include "shard.h"

#include "torvane/torvane.hpp"

namespace torvane::range {

namespace {

// floor(a * b / c) for c > 0 and a * b < 2^128 c: the product in four
// 64-bit words from the words' products, then divided a bit at a time
// (shards are cut once a run, so this need not be fast, only portable and
// exact for every KNumber).
KNumber MultiplyDivide(KNumber a, KNumber b, KNumber c)
{
    const uint64_t x[2] = {low_word(a), high_word(a)}, y[2] = {low_word(b), high_word(b)};
    uint64_t product[4] = {0, 0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 2; ++j) {
            const KNumber term = KNumber{x[i]} * y[j] + product[i + j] + carry;
            product[i + j] = low_word(term);
            carry = high_word(term);
        }
        product[i + 2] = carry;
    }
    // high < c, so the quotient fits in 128 bits: shift the low half's bits
    // into the remainder one at a time (the remainder's top bit, shifted
    // out, is carried).
    KNumber high = make_uint128(product[3], product[2]);
    const KNumber low = make_uint128(product[1], product[0]);
    KNumber quotient = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const bool carry = (high >> 127) != 0;
        high = (high << 1) | ((low >> bit) & 1u);
        quotient <<= 1;
        if (carry || high >= c) {
            high -= c;
            quotient |= 1u;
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
