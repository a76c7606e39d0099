// The search engine's own interface: it computes and hands on values, and
// never reads a clock or writes a stream. The programs own their output.
//
// A range of K is walked period block by period block (LastNinePeriod K
// each, candidates.h); each block's candidates are handed on in increasing K.
#pragma once

#include "callback.h"
#include "torvane/hit.hpp"

#include <cstdint>
#include <type_traits>

namespace torvane::detail {

// A K whose last nine digits of F(K) are an arrangement of 1..9.
struct Candidate {
    uint64_t k;
    uint32_t last9; // F(K) mod 10^9
};

// The candidates K with from <= K < below of one block, in increasing K:
// every candidate K with from <= K < *next goes to out, and their number is
// returned. *next is below or the end of from's block, or, where out is
// full, the K after its last candidate; go on from there. An empty range
// gives 0 with *next = below; capacity 0 gives 0 with *next = from. Any
// 64-bit K. No state is kept: calls on several threads at once are safe.
uint32_t ListCandidates(uint64_t from, uint64_t below, Candidate* out, uint32_t capacity, uint64_t* next);

// Calls visit for every candidate with from <= K < below, in increasing K,
// found one K at a time by the recurrence: the plain scan, the reference
// for every faster path. An empty range visits nothing.
typedef void (*CandidateVisitor)(uint64_t k, uint32_t last9, void* context);
void VisitCandidatesPlain(uint64_t from, uint64_t below, CandidateVisitor visit, void* context);

// A hit of the program's walk is a torvane::Hit (torvane/hit.hpp) whose first9
// is EstimateFirst9(k), the value the program prints.

typedef void (*HitSink)(const Hit* hits, uint32_t count, void* context);

// K at or above this is beyond EstimateFirst9 (K enters it as a signed
// 32-bit integer).
constexpr uint32_t HitSearchBound = 0x80000000u;

// Hands every hit with from <= K < below to sink, in increasing K: each
// block's hits in one or more calls as the block is done. below is cut to
// HitSearchBound; an empty range hands on nothing. Its working state lives
// in the call (128 KiB of stack): calls on several threads at once are safe.
void FindHits(uint32_t from, uint32_t below, HitSink sink, void* context);

// The same by the plain scan, each hit handed on as it is found.
void FindHitsPlain(uint32_t from, uint32_t below, HitSink sink, void* context);

// The walks with any callable instead of a function and its context:
// take(hits, count) and visit(k, last9).
template <typename Take>
void FindHits(uint32_t from, uint32_t below, Take&& take)
{
    FindHits(from, below, Trampoline<std::remove_reference_t<Take>, const Hit*, uint32_t>::Call, ContextOf(take));
}

template <typename Take>
void FindHitsPlain(uint32_t from, uint32_t below, Take&& take)
{
    FindHitsPlain(from, below, Trampoline<std::remove_reference_t<Take>, const Hit*, uint32_t>::Call, ContextOf(take));
}

template <typename Visit>
void VisitCandidatesPlain(uint64_t from, uint64_t below, Visit&& visit)
{
    VisitCandidatesPlain(from, below, Trampoline<std::remove_reference_t<Visit>, uint64_t, uint32_t>::Call,
                         ContextOf(visit));
}

} // namespace torvane::detail
