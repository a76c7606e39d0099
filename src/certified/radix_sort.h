// LSD radix sort by a 64-bit key, up to 14 bits a pass: the walks sort
// millions of hits, phases and ends, where a comparison sort spends five to
// ten times as long.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane::detail {

// Sorts items by key(item) - low, which must lie in [0, 2^bits); stable.
// scratch: room the sort may use and keep for the next one.
template <typename T, typename Key>
void RadixSort(std::vector<T>& items, Key key, uint64_t low, int bits, std::vector<T>& scratch)
{
    if (items.size() < 2 || bits <= 0)
        return;
    const int passes = (bits + 13) / 14;
    const int digitBits = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digitBits) - 1;
    std::vector<T>& other = scratch;
    other.resize(items.size());
    std::vector<size_t> start(size_t{1} << digitBits);
    for (int shift = 0; shift < bits; shift += digitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (const T& item : items)
            ++start[((key(item) - low) >> shift) & mask];
        size_t sum = 0;
        for (size_t& s : start) {
            const size_t count = s;
            s = sum;
            sum += count;
        }
        for (const T& item : items)
            other[start[((key(item) - low) >> shift) & mask]++] = item;
        items.swap(other);
    }
}

template <typename T, typename Key>
void RadixSort(std::vector<T>& items, Key key, uint64_t low, int bits)
{
    std::vector<T> scratch;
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
template <typename T, typename Key>
void RadixSortSigned(std::vector<T>& items, Key key)
{
    if (items.empty())
        return;
    int64_t low = key(items.front()), high = low;
    for (const T& item : items) {
        low = std::min<int64_t>(low, key(item));
        high = std::max<int64_t>(high, key(item));
    }
    const auto unsignedKey = [&](const T& item) { return static_cast<uint64_t>(static_cast<int64_t>(key(item))); };
    RadixSort(items, unsignedKey, static_cast<uint64_t>(low), KeyBits(static_cast<uint64_t>(low), static_cast<uint64_t>(high)));
}

// Sorts items by a signed 64-bit key spread over a wide range (phases in
// units): one counting pass by the key's top 11 bits of its range, then each
// bucket, a few hundred items that fit in the cache, by a comparison sort;
// stable. A third of the time of a radix sort of 61-bit keys, and a tenth of
// that of a first pass into millions of buckets, whose scattered writes miss
// the cache and the TLB on every item.
// sortBuckets(count, sortOne) sorts the buckets, sortOne(b) one of them:
// it may share them among threads.
template <typename T, typename Key, typename ForBuckets>
void BucketSortSigned(std::vector<T>& items, Key key, ForBuckets sortBuckets)
{
    if (items.size() < 2)
        return;
    int64_t low = key(items.front()), high = low;
    for (const T& item : items) {
        low = std::min<int64_t>(low, key(item));
        high = std::max<int64_t>(high, key(item));
    }
    constexpr int BucketBits = 11;
    const int shift = std::max(0, KeyBits(static_cast<uint64_t>(low), static_cast<uint64_t>(high)) - BucketBits);
    const auto bucketOf = [&](const T& item) {
        return static_cast<size_t>((static_cast<uint64_t>(static_cast<int64_t>(key(item))) - static_cast<uint64_t>(low)) >>
                                   shift);
    };
    std::vector<size_t> start((size_t{1} << BucketBits) + 2, 0);
    for (const T& item : items)
        ++start[bucketOf(item) + 1];
    for (size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<T> sorted(items.size());
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (const T& item : items)
        sorted[at[bucketOf(item)]++] = item;
    const auto byKey = [&](const T& a, const T& b) { return key(a) < key(b); };
    sortBuckets(start.size() - 1, [&](size_t b) {
        if (start[b + 1] - start[b] > 1)
            std::stable_sort(sorted.begin() + static_cast<ptrdiff_t>(start[b]),
                             sorted.begin() + static_cast<ptrdiff_t>(start[b + 1]), byKey);
    });
    items.swap(sorted);
}

template <typename T, typename Key>
void BucketSortSigned(std::vector<T>& items, Key key)
{
    BucketSortSigned(items, key, [](size_t count, const auto& sortOne) {
        for (size_t b = 0; b < count; ++b)
            sortOne(b);
    });
}

} // namespace torvane::detail
