// The library's calls for any KRange (engine.h).
#include "engine.h"

namespace torvane::range {

namespace {

// Filled by position, so the order must stay that of KHit's members; K only widens, so no value
// changes.
KHit Wide(const torvane::Hit& hit)
{
    return {hit.k, hit.first9, hit.last9};
}

} // namespace

KNumber CountHits(KRange range, const torvane::Options& options)
{
    // Here below fits in 64 bits, and so does any from not above it, so low_word drops nothing.
    if (In64(range))
        return torvane::count_hits(low_word(range.from), low_word(range.below), options);
    return torvane::wide::count_hits(range.from, range.below, options);
}

KNumber CountCandidates(KRange range)
{
    if (In64(range))
        return torvane::count_candidates(low_word(range.from), low_word(range.below));
    return torvane::wide::count_candidates(range.from, range.below);
}

std::optional<KHit> NthHit(KNumber n, KRange range, const torvane::Options& options)
{
    if (In64(range)) {
        // A 64-bit range holds fewer than 2^64 - 1 K, let alone hits.
        if (n > K64Max)
            return std::nullopt;
        // n fits one word only because of the test above: without it, n = 2^64 + 1 would be cut to
        // 1 and answered with the wrong hit.
        const std::optional<torvane::Hit> hit =
            torvane::nth_hit(low_word(n), low_word(range.from), low_word(range.below), options);
        if (!hit)
            return std::nullopt;
        return Wide(*hit);
    }
    return torvane::wide::nth_hit(n, range.from, range.below, options);
}

std::vector<KHit> HitsOf(KRange range, const torvane::Options& options)
{
    if (!In64(range))
        return torvane::wide::hits(range.from, range.below, options);
    std::vector<KHit> found;
    for (const torvane::Hit& hit : torvane::hits(low_word(range.from), low_word(range.below), options))
        found.push_back(Wide(hit));
    return found;
}

uint32_t FirstNine(KNumber k)
{
    // The bound is K itself, not an exclusive end: K = 2^64 - 1 takes the 64-bit call here, while
    // a range holding it has below = 2^64 and goes wide.
    return k <= K64Max ? torvane::first_nine(low_word(k)) : torvane::wide::first_nine(k);
}

uint32_t LastNine(KNumber k)
{
    return k <= K64Max ? torvane::last_nine(low_word(k)) : torvane::wide::last_nine(k);
}

} // namespace torvane::range
