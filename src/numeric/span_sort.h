// Sorts into memory the caller owns: a count carves all its arrays out of
// one workspace (pages.h) made once, so its sorts take their scratch and
// their output as spans rather than allocating buffers of their own. The
// same two sorts as radix_sort.h: an LSD radix sort by a key of a few
// dozen bits, and a sort by a signed 64-bit key spread over a wide range
// (a counting pass by its top bits, then each bucket in the cache).
#pragma once

#include "radix_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvane::detail {

// Sorts items by key(item) - low, which lies in [0, 2^bits), stably, up to
// 11 bits a pass through scratch (as large as items); the result is in
// items.
template <typename T, typename Key>
void RadixSortWithin(std::span<T> items, std::span<T> scratch, Key key, uint64_t low, int bits)
{
    if (items.size() < 2 || bits <= 0)
        return;
    const int passes = (bits + 10) / 11;
    const int digitBits = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digitBits) - 1;
    std::vector<size_t> start(size_t{1} << digitBits);
    T* from = items.data();
    T* to = scratch.data();
    for (int shift = 0; shift < bits; shift += digitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (size_t i = 0; i < items.size(); ++i)
            ++start[((key(from[i]) - low) >> shift) & mask];
        size_t sum = 0;
        for (size_t& s : start) {
            const size_t count = s;
            s = sum;
            sum += count;
        }
        for (size_t i = 0; i < items.size(); ++i)
            to[start[((key(from[i]) - low) >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != items.data())
        std::copy(from, from + items.size(), items.data());
}

// Sorts items by key(item) - low, which lies in [0, keys), stably, by one
// counting pass through scratch (as large as items) with `counts` (keys + 1
// of them, left used): for keys of some hundred thousand values, where a
// count a value still stays in the core's cache. The result is in items.
template <typename T, typename Key>
void CountingSortWithin(std::span<T> items, std::span<T> scratch, std::span<uint32_t> counts, Key key, uint64_t low)
{
    std::fill(counts.begin(), counts.end(), 0);
    for (const T& item : items)
        ++counts[static_cast<size_t>(key(item) - low) + 1];
    for (size_t k = 1; k < counts.size(); ++k)
        counts[k] += counts[k - 1];
    for (const T& item : items)
        scratch[counts[static_cast<size_t>(key(item) - low)]++] = item;
    std::copy(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(items.size()), items.begin());
}

// Puts items into out (of the same size) in order of the signed key, stably
// (BucketSortSigned's method: 64 fixed chunks counted by the key's top 11
// bits of its range, scattered, then each bucket by a counting pass of its
// own and an insertion sort). parallel(count, body) calls body(begin, end)
// over parts of [0, count) on one thread or several; the result does not
// depend on how.
// The keys' bounds, low <= every key <= high, where the caller knows them.
template <typename T, typename Key, typename Parallel>
void BucketSortInto(std::span<const T> items, std::span<T> out, Key key, Parallel parallel, int64_t low, int64_t high);

template <typename T, typename Key, typename Parallel>
void BucketSortInto(std::span<const T> items, std::span<T> out, Key key, Parallel parallel)
{
    const size_t n = items.size();
    if (n == 0)
        return;
    constexpr size_t Chunks = 64;
    const auto chunkStart = [&](size_t c) { return n * c / Chunks; };
    std::vector<int64_t> lows(Chunks, INT64_MAX), highs(Chunks, INT64_MIN);
    parallel(Chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c)
            for (size_t i = chunkStart(c); i < chunkStart(c + 1); ++i) {
                lows[c] = std::min<int64_t>(lows[c], key(items[i]));
                highs[c] = std::max<int64_t>(highs[c], key(items[i]));
            }
    });
    BucketSortInto(items, out, key, parallel, *std::min_element(lows.begin(), lows.end()),
                   *std::max_element(highs.begin(), highs.end()));
}

template <typename T, typename Key, typename Parallel>
void BucketSortInto(std::span<const T> items, std::span<T> out, Key key, Parallel parallel, int64_t low, int64_t high)
{
    const size_t n = items.size();
    if (n == 0)
        return;
    constexpr size_t Chunks = 64;
    constexpr int BucketBits = 11;
    constexpr size_t Buckets = size_t{1} << BucketBits;
    const auto chunkStart = [&](size_t c) { return n * c / Chunks; };
    const int shift = std::max(0, KeyBits(static_cast<uint64_t>(low), static_cast<uint64_t>(high)) - BucketBits);
    const auto offset = [&](const T& item) {
        return static_cast<uint64_t>(static_cast<int64_t>(key(item))) - static_cast<uint64_t>(low);
    };
    const auto bucketOf = [&](const T& item) { return static_cast<size_t>(offset(item) >> shift); };
    std::vector<size_t> count(Chunks * Buckets, 0); // [chunk][bucket], then where each goes
    parallel(Chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c)
            for (size_t i = chunkStart(c); i < chunkStart(c + 1); ++i)
                ++count[c * Buckets + bucketOf(items[i])];
    });
    std::vector<size_t> start(Buckets + 1, 0);
    size_t total = 0;
    for (size_t b = 0; b < Buckets; ++b) {
        start[b] = total;
        for (size_t c = 0; c < Chunks; ++c) {
            const size_t k = count[c * Buckets + b];
            count[c * Buckets + b] = total;
            total += k;
        }
    }
    start[Buckets] = total;
    parallel(Chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            size_t* const place = count.data() + c * Buckets;
            for (size_t i = chunkStart(c); i < chunkStart(c + 1); ++i)
                out[place[bucketOf(items[i])]++] = items[i];
        }
    });
    if (shift == 0)
        return;
    parallel(Buckets, [&](size_t begin, size_t end) {
        std::vector<T> scratch;
        std::vector<uint32_t> sub;
        for (size_t b = begin; b < end; ++b) {
            T* const first = out.data() + start[b];
            const size_t size = start[b + 1] - start[b];
            if (size < 2)
                continue;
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
                std::stable_sort(first, first + size, [&](const T& a, const T& c) { return key(a) < key(c); });
                continue;
            }
            scratch.resize(size);
            for (size_t i = 0; i < size; ++i)
                scratch[sub[subOf(first[i])]++] = first[i];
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

} // namespace torvane::detail
