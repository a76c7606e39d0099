// The K whose last nine digits of F(K) alone are an arrangement of 1..9: K
// is one exactly when K mod 1.5 * 10^9 is one of the period's 567,168
// offsets (period_list.h), so the count is arithmetic and the listing walks
// the offsets, each hit with its certified first nine digits.
#pragma once

#include "delivery.h"
#include "origin.h"

#include <cstdint>

namespace torvane::detail {

// The count, exact, from the offsets: whole periods and a binary search at
// each end.
uint64_t CountLast(uint64_t from, uint64_t below);

// The same for any K below 2^128.
uint128 CountLastWide(uint128 from, uint128 below);

// Hands every such K with from <= K < below to deliver in increasing K, a
// unit of at most 16,384 offsets at a time, on `threads` threads; with an
// origin (origin.h) the K origin.base + k for from <= k < below, handed on
// as k.
bool ListLast(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
              const Origin& origin = ZeroOrigin());

// The K of the n-th (n >= 1) such K at or after from, if it is below 2^64.
bool NthLast(uint64_t n, uint64_t from, uint64_t* k);

// The same below 2^128.
bool NthLastWide(uint128 n, uint128 from, uint128* k);

} // namespace torvane::detail
