// The dispatch (src/dispatch/) as the engine's tests and benchmarks call
// it: a query made of a call's arguments, answered.
#pragma once

#include "dispatch.h"

#include <cstdint>
#include <optional>

namespace torvane::detail {

// The hits with from <= K < below counted; nothing when poll stopped it.
inline std::optional<uint64_t> CountRange(uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll = {},
                                          Road road = Road::Auto, Ends ends = Ends::Both)
{
    Query query;
    query.asked = Asked::Count;
    query.from = from;
    query.below = below;
    query.threads = threads;
    query.poll = poll;
    query.road = road;
    query.ends = ends;
    const Answer answer = Dispatch(query);
    return answer.outcome == Outcome::Done ? std::optional<uint64_t>(static_cast<uint64_t>(answer.count)) : std::nullopt;
}

// The same hits handed to deliver; true when the whole range was listed.
inline bool ListRange(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                      const ListPoll& poll = {}, Road road = Road::Auto, Ends ends = Ends::Both)
{
    Query query;
    query.asked = Asked::Listing;
    query.from = from;
    query.below = below;
    query.threads = threads;
    if (poll)
        query.poll = [&poll](double) { return poll(); };
    query.deliver = deliver;
    query.road = road;
    query.ends = ends;
    return Dispatch(query).outcome == Outcome::Done;
}

// The n-th hit into *hit: Done, Fewer or Stopped.
inline Outcome NthHit(Ends ends, uint64_t n, uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll,
                      Road road, Hit* hit)
{
    Query query;
    query.asked = Asked::Nth;
    query.n = n;
    query.from = from;
    query.below = below;
    query.threads = threads;
    query.poll = poll;
    query.road = road;
    query.ends = ends;
    const Answer answer = Dispatch(query);
    if (answer.outcome == Outcome::Done)
        *hit = {static_cast<uint64_t>(answer.hit.k), answer.hit.first9, answer.hit.last9};
    return answer.outcome;
}

} // namespace torvane::detail
