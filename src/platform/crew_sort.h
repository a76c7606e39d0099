// A counting sort of 64-bit items on every worker of a crew (crew.h) at
// once, a digit a pass: each worker counts the digits of its share of the
// items, the workers meet, each puts its share where its items of each
// digit go (the digit's start over all the items, then the items of that
// digit of the workers before it), and they meet again. Stable: in a digit,
// the workers' shares in order, each share in its order. The listings order
// their pieces by it, digit by digit from the lowest (LSD), where a
// comparison sort spends several times as long.
#pragma once

#include "crew.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvane::detail {

class CrewSort {
public:
    explicit CrewSort(unsigned workers) : counts_(workers), places_(workers) {}

    // On worker t of crew: one pass, every worker's share (shareOf(u), u <
    // the crew's workers: spans of items, in order) put into place
    // (put(place, item): room for all of them, made before the first
    // worker's share is counted) by digitOf(item) < digits; worker t's
    // share's items at the places of its own. With starts (one worker's),
    // where each digit starts in `to`, and the total last (digits + 1
    // entries). False once the crew stops.
    template <typename ShareOf, typename Put, typename DigitOf>
    bool Pass(Crew& crew, unsigned t, ShareOf shareOf, Put put, size_t digits, DigitOf digitOf,
              std::vector<size_t>* starts)
    {
        return Pass(crew, t, shareOf, put, digits, digitOf, starts, [] {});
    }

    // The same, placed() called on worker t once its share is placed (its
    // own share no longer read).
    template <typename ShareOf, typename Put, typename DigitOf, typename Placed>
    bool Pass(Crew& crew, unsigned t, ShareOf shareOf, Put put, size_t digits, DigitOf digitOf,
              std::vector<size_t>* starts, Placed placed)
    {
        const auto mine = shareOf(t);
        std::vector<size_t>& count = counts_[t];
        count.assign(digits, 0);
        for (const std::span<const uint64_t> span : mine)
            for (const uint64_t item : span)
                ++count[digitOf(item)];
        if (!crew.Meet())
            return false;
        std::vector<size_t>& place = places_[t];
        place.assign(digits, 0);
        const size_t workers = counts_.size();
        size_t total = 0;
        if (starts != nullptr)
            starts->resize(digits + 1);
        for (size_t d = 0; d < digits; ++d) {
            if (starts != nullptr)
                (*starts)[d] = total;
            for (size_t u = 0; u < workers; ++u) {
                if (u == t)
                    place[d] = total;
                total += counts_[u][d];
            }
        }
        if (starts != nullptr)
            (*starts)[digits] = total;
        for (const std::span<const uint64_t> span : mine)
            for (const uint64_t item : span)
                put(place[digitOf(item)]++, item);
        placed();
        return crew.Meet();
    }

    // Worker t's share of an array of n items: its t-th of `workers`
    // consecutive chunks.
    static std::span<const uint64_t> Chunk(const uint64_t* items, size_t n, unsigned t, unsigned workers)
    {
        return {items + n * t / workers, n * (t + 1) / workers - n * t / workers};
    }

    // Putting an item into an array.
    static auto Into(uint64_t* array)
    {
        return [array](size_t place, uint64_t item) { array[place] = item; };
    }

private:
    std::vector<std::vector<size_t>> counts_, places_;
};

} // namespace torvane::detail
