// The counts of ranges past 2^64 wide whose cost grows with the logarithm
// of the range, not with the range:
// - the first nine digits alone by floor sums on (2^320, log10(phi) 2^320)
//   (first_count_wide.h): one run of n = below - from K through the 9!
//   intervals' 725,760 ends, on every build;
// - both ends by residue classes and floor sums (both_sums.h), class by
//   class, so that a count of hours can be cut and taken up, where the
//   build has them: their fast levels carry K in the compiler's unsigned
//   __int128 (wide_sums.cpp; wide_sums_none.cpp elsewhere, where
//   HaveBothSums() says no and the dispatch counts window by window).
// Their types are the library's own (uint128), whatever the build.
#pragma once

#include "delivery.h"
#include "uint128_ops.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace torvane::detail {

// Whether this build has the both-ends classes below.
bool HaveBothSums();

// The K of [from, below) whose first nine digits are an arrangement, any
// range below 2^128, on `threads` threads; poll(share done) between chunks
// of the ends; nothing when it stopped the count.
std::optional<uint128> CountFirstBySumsWide(uint128 from, uint128 below, unsigned threads, const CountPoll& poll = {});

// Both ends of [from, below) by classes (both_sums.h).
class BothSumsClasses {
public:
    static constexpr uint32_t Classes = 567168;

    // The tables of the count (a few tenths of a second), on `threads`
    // threads. 1 <= from <= below.
    BothSumsClasses(uint128 from, uint128 below, unsigned threads);
    ~BothSumsClasses();
    BothSumsClasses(const BothSumsClasses&) = delete;
    BothSumsClasses& operator=(const BothSumsClasses&) = delete;

    struct Progress {
        uint128 count;    // the hits of the classes [first, reached)
        uint32_t reached; // every class below it counted
    };
    // The classes [first, end) on `threads` threads; poll(reached) on the
    // calling thread every 50 ms or so, false stopping the count after the
    // classes under way (the first is counted whatever it says).
    Progress Count(uint32_t first, uint32_t end, unsigned threads,
                   const std::function<bool(uint32_t reached)>& poll = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace torvane::detail
