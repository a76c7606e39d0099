// The dispatch: the one place where the engine chooses its road. A query
// (query.h) for both ends goes to the lattice for its whole period blocks
// where that is the faster road and to the block walk for the rest (the
// partial blocks at both ends, and ranges too short for the lattice's fixed
// cost); one for the first nine digits alone to their floor sums (a count)
// or return times (a listing), or to the scan of every K for short ranges;
// one for the last nine alone to the period's offsets. Every road gives the
// same hits; the choice is by measured cost, or the query's own road.
//
// The rooms below (src/roads/, src/lattice/, src/ends/) know nothing of the
// dispatch: it calls them, never they it.
#pragma once

#include "query.h"

namespace torvane::detail {

// The query answered. The calling thread runs query.deliver and query.poll;
// what either throws reaches the caller once every thread the query started
// is stopped and joined, and so does what the engine throws (std::bad_alloc,
// std::system_error for a thread that cannot start).
Answer Dispatch(const Query& query);

} // namespace torvane::detail
