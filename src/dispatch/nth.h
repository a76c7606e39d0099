// The n-th hit of a query's range for any ends, found from counts: a count
// from the start to where the density puts it a little short of the n-th,
// another count or two where the first fell short or past, then a listing
// of the last few thousand hits. Its cost is a few counts, not the hits
// before it. The dispatch's own (dispatch.cpp answers Asked::Nth by it; it
// asks its counts and listings of the dispatch).
#pragma once

#include "query.h"

namespace torvane::detail {

// The query.n-th (n >= 1) hit of [query.from, query.below): Done with the
// hit, Fewer when the range holds fewer, or Stopped.
Answer NthHit(const Query& query);

} // namespace torvane::detail
