// The dispatch: the one place where the engine chooses its road. A query
// (query.h) for both ends goes to the lattice for its whole period blocks
// where that is the faster road and to the block walk for the rest (the
// partial blocks at both ends, and ranges too short for the lattice's fixed
// cost); one for the first nine digits alone to their floor sums (a count)
// or return times (a listing), or to the scan of every K for short ranges;
// one for the last nine alone to the period's offsets. Every road gives the
// same hits; the choice is by measured cost, or the query's own road.
//
// Past 2^64 the range is cut into windows (origin.h): the part below
// 2^64 - 1 as the 64-bit roads take it, then windows of at most
// 12,297,829,382 blocks (fewer than 2^64 K) from a multiple of the period
// each, which the same roads take as 64-bit K from the window's origin. A
// count whose cost would grow with its width goes instead, where the build
// has them (wide_sums.h), to floor sums whose cost grows with its logarithm:
// the first nine's on 320 bits for a range past one window, both ends' by
// residue classes where they cost less than the lattice's windows.
//
// The rooms below (src/roads/, src/lattice/, src/ends/) know nothing of the
// dispatch: it calls them, never they it.
#pragma once

#include "query.h"

#include <memory>

namespace torvane::detail {

// The query answered. The calling thread runs query.deliver and query.poll;
// what either throws reaches the caller once every thread the query started
// is stopped and joined, and so does what the engine throws (std::bad_alloc,
// std::system_error for a thread that cannot start).
Answer Dispatch(const Query& query);

// A count's work cut into units that add up (torvane::wide::CountJob): the
// windows of its range, or the residue classes of the both-ends sums, or
// one unit for a count of seconds. The units and their road follow from
// the range, the ends and the query's road alone, not its threads.
class CountUnits {
public:
    // query.asked is Count; query.threads serve the tables made here.
    explicit CountUnits(const Query& query);
    ~CountUnits();
    CountUnits(const CountUnits&) = delete;
    CountUnits& operator=(const CountUnits&) = delete;

    uint64_t Units() const;
    const char* RoadName() const;

    // Counts the units [*reached, end) on `threads` threads, adding their
    // hits to *count and moving *reached past each unit done, in order;
    // poll(share of these units done) between steps. False when the poll
    // stopped it (what was done is in *reached and *count).
    bool Count(uint64_t* reached, uint128* count, uint64_t end, unsigned threads, const CountPoll& poll) const;

    struct Plan; // dispatch.cpp's own

private:
    std::unique_ptr<Plan> plan_;
};

} // namespace torvane::detail
