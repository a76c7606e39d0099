// LSD radix sort by a 64-bit key, up to 14 bits a pass: the walks sort
// millions of hits, phases and ends, where a comparison sort spends five to
// ten times as long.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvane::detail {

// Sorts items (a vector of any allocator) by key(item) - low, which must lie
// in [0, 2^bits); stable.
// scratch: room the sort may use and keep for the next one.
template <typename Vector, typename Key>
void RadixSort(Vector& items, Key key, uint64_t low, int bits, Vector& scratch)
{
    if (items.size() < 2 || bits <= 0)
        return;
    const int passes = (bits + 13) / 14;
    const int digitBits = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digitBits) - 1;
    Vector& other = scratch;
    other.resize(items.size());
    std::vector<size_t> start(size_t{1} << digitBits);
    for (int shift = 0; shift < bits; shift += digitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (const auto& item : items)
            ++start[((key(item) - low) >> shift) & mask];
        size_t sum = 0;
        for (size_t& s : start) {
            const size_t count = s;
            s = sum;
            sum += count;
        }
        for (const auto& item : items)
            other[start[((key(item) - low) >> shift) & mask]++] = item;
        items.swap(other);
    }
}

template <typename Vector, typename Key>
void RadixSort(Vector& items, Key key, uint64_t low, int bits)
{
    Vector scratch;
    RadixSort(items, key, low, bits, scratch);
}

// The bits a key range [low, high] needs.
inline int KeyBits(uint64_t low, uint64_t high)
{
    int bits = 0;
    for (uint64_t span = high - low; span != 0; span >>= 1)
        ++bits;
    return bits;
}

// Sorts items by a signed 64-bit key.
template <typename Vector, typename Key>
void RadixSortSigned(Vector& items, Key key, Vector& scratch)
{
    using T = typename Vector::value_type;
    if (items.empty())
        return;
    int64_t low = key(items.front()), high = low;
    for (const T& item : items) {
        low = std::min<int64_t>(low, key(item));
        high = std::max<int64_t>(high, key(item));
    }
    const auto unsignedKey = [&](const T& item) { return static_cast<uint64_t>(static_cast<int64_t>(key(item))); };
    RadixSort(items, unsignedKey, static_cast<uint64_t>(low), KeyBits(static_cast<uint64_t>(low), static_cast<uint64_t>(high)),
              scratch);
}

template <typename Vector, typename Key>
void RadixSortSigned(Vector& items, Key key)
{
    Vector scratch;
    RadixSortSigned(items, key, scratch);
}

// The scatter of a counting sort whose items come in `parts` parts (chunks
// of one array, or one array a thread): count[part * buckets + b] holds how
// many of the part's items lie in bucket b. Puts the items into out, resized
// to their total, by bucket, within a bucket by part, within a part in their
// order: stable when the parts are in order. items(part) is a range of the
// part's items, bucketOf(item) an item's bucket; parallel(count, body) as
// for BucketSortSigned below, each part scattered by one call. Returns where
// each bucket starts in out, and the total last; count is used up.
template <typename Out, typename Items, typename BucketOf, typename Parallel>
std::vector<size_t> CountingScatter(Out& out, std::vector<size_t>& count, size_t parts, size_t buckets, Items items,
                                    BucketOf bucketOf, Parallel parallel)
{
    // Then count[part][b]: where the part's first item of bucket b goes.
    std::vector<size_t> start(buckets + 1, 0);
    size_t total = 0;
    for (size_t b = 0; b < buckets; ++b) {
        start[b] = total;
        for (size_t part = 0; part < parts; ++part) {
            const size_t k = count[part * buckets + b];
            count[part * buckets + b] = total;
            total += k;
        }
    }
    start[buckets] = total;
    if (total > out.capacity()) {
        // Every item is written anew: the old buffer goes before the new
        // one is touched, not copied across with both held. A buffer used
        // again gets some room, so that the next, slightly larger, call fits.
        const size_t room = out.capacity() > 0 ? total / 16 : 0;
        out.clear();
        out.reserve(total + room);
    }
    out.resize(total);
    parallel(parts, [&](size_t begin, size_t end) {
        for (size_t part = begin; part < end; ++part) {
            size_t* const place = count.data() + part * buckets;
            for (const auto& item : items(part))
                out[place[bucketOf(item)]++] = item;
        }
    });
    return start;
}

// Sorts items by a signed 64-bit key spread over a wide range (phases in
// units): a counting pass by the key's top 11 bits of its range, then each
// bucket, a few hundred items that fit in the cache, by a counting pass of
// its own by the next bits and an insertion sort of what that leaves
// (stable throughout). The scattered writes of a first pass into millions
// of buckets would miss the cache and the TLB on every item; a comparison
// sort of each bucket takes five times as long. A key range of 2^11 or
// less needs the first pass only. parallel(count, body) calls
// body(begin, end) over parts of [0, count), on several threads or one; the
// items go in 64 fixed chunks, so the result does not depend on how.
template <typename Vector, typename Key, typename Parallel>
void BucketSortSigned(Vector& items, Key key, Parallel parallel)
{
    using T = typename Vector::value_type;
    if (items.size() < 2)
        return;
    constexpr size_t Chunks = 64;
    constexpr int BucketBits = 11;
    constexpr size_t Buckets = size_t{1} << BucketBits;
    const size_t n = items.size();
    const auto chunkStart = [&](size_t c) { return n * c / Chunks; };
    std::vector<int64_t> lows(Chunks, INT64_MAX), highs(Chunks, INT64_MIN);
    parallel(Chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c)
            for (size_t i = chunkStart(c); i < chunkStart(c + 1); ++i) {
                lows[c] = std::min<int64_t>(lows[c], key(items[i]));
                highs[c] = std::max<int64_t>(highs[c], key(items[i]));
            }
    });
    const int64_t low = *std::min_element(lows.begin(), lows.end());
    const int64_t high = *std::max_element(highs.begin(), highs.end());
    const int shift = std::max(0, KeyBits(static_cast<uint64_t>(low), static_cast<uint64_t>(high)) - BucketBits);
    const auto offset = [&](const T& item) {
        return static_cast<uint64_t>(static_cast<int64_t>(key(item))) - static_cast<uint64_t>(low);
    };
    const auto bucketOf = [&](const T& item) { return static_cast<size_t>(offset(item) >> shift); };
    std::vector<size_t> count(Chunks * Buckets, 0); // [chunk][bucket]
    parallel(Chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c)
            for (size_t i = chunkStart(c); i < chunkStart(c + 1); ++i)
                ++count[c * Buckets + bucketOf(items[i])];
    });
    Vector sorted;
    const std::vector<size_t> start = CountingScatter(
        sorted, count, Chunks, Buckets,
        [&](size_t c) { return std::span<const T>(items.data() + chunkStart(c), chunkStart(c + 1) - chunkStart(c)); },
        bucketOf, parallel);
    if (shift > 0) {
        const auto byKey = [&](const T& a, const T& b) { return key(a) < key(b); };
        parallel(Buckets, [&](size_t begin, size_t end) {
            std::vector<T> scratch;
            std::vector<uint32_t> sub;
            for (size_t b = begin; b < end; ++b) {
                T* const first = sorted.data() + start[b];
                const size_t size = start[b + 1] - start[b];
                if (size < 2)
                    continue;
                // About one item a sub-bucket, by the bits below the bucket's.
                const int subBits = std::min(shift, std::min(12, KeyBits(0, size)));
                const int subShift = shift - subBits;
                const uint64_t subMask = (uint64_t{1} << subBits) - 1;
                const auto subOf = [&](const T& item) { return static_cast<size_t>((offset(item) >> subShift) & subMask); };
                sub.assign((size_t{1} << subBits) + 1, 0);
                for (size_t i = 0; i < size; ++i)
                    ++sub[subOf(first[i]) + 1];
                uint32_t most = 0;
                for (size_t k = 1; k < sub.size(); ++k) {
                    most = std::max(most, sub[k]);
                    sub[k] += sub[k - 1];
                }
                if (most > 32 && subShift > 0) {
                    // Keys bunched closer than the sub-buckets part them.
                    std::stable_sort(first, first + size, byKey);
                    continue;
                }
                scratch.resize(size);
                for (size_t i = 0; i < size; ++i)
                    scratch[sub[subOf(first[i])]++] = first[i];
                // Each item now lies among the few of its sub-bucket.
                for (size_t i = 0; i < size; ++i) {
                    const T item = scratch[i];
                    size_t j = i;
                    while (j > 0 && key(item) < key(first[j - 1])) {
                        first[j] = first[j - 1];
                        --j;
                    }
                    first[j] = item;
                }
            }
        });
    }
    items.swap(sorted);
}

template <typename Vector, typename Key>
void BucketSortSigned(Vector& items, Key key)
{
    BucketSortSigned(items, key, [](size_t count, const auto& body) { body(0, count); });
}

} // namespace torvane::detail
