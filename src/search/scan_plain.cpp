// The plain scan: one K at a time, exactly as the search is defined.
//
// Per K: one addition, one compare-and-subtract and one IsPandigital9, which
// turns most values away at its test by 9. Only the ~3.8 in 10,000 K whose
// last nine digits pass are handed on. This is the reference every faster
// path is tested against, and the program built on it (torvane_plain) the
// baseline every speed is measured against.
#include "hits.h"

#include "fibonacci_mod.h"
#include "first_nine.h"
#include "search.h"

namespace torvane::detail {

namespace {

struct PlainHitState {
    HitSink sink;
    void* context;
};

void EstimatePlainCandidate(uint64_t k, uint32_t last9, void* context)
{
    const PlainHitState* state = static_cast<const PlainHitState*>(context);
    const uint32_t first = EstimateFirst9(static_cast<uint32_t>(k));
    if (IsPandigital9(first)) {
        const Hit hit{static_cast<uint32_t>(k), first, last9};
        state->sink(&hit, 1, state->context);
    }
}

} // namespace

void VisitCandidatesPlain(uint64_t from, uint64_t below, CandidateVisitor visit, void* context)
{
    if (from == 0)
        from = 1; // F(0) = 0
    if (from >= below)
        return;
    // (last, previous) = (F(from - 1), F(from - 2)); F(-1) = 1 makes F(1) = 0 + 1.
    uint32_t last = 0;
    uint32_t previous = 1;
    if (from >= 2) {
        const FibonacciPair pair = FibonacciModPair(from - 2);
        previous = pair.at;
        last = pair.next;
    }
    for (uint64_t k = from; k < below; ++k) {
        StepLastNine(last, previous);
        if (IsPandigital9(last))
            visit(k, last, context);
    }
}

void FindHitsPlain(uint32_t from, uint32_t below, HitSink sink, void* context)
{
    if (below > HitSearchBound)
        below = HitSearchBound;
    PlainHitState state{sink, context};
    VisitCandidatesPlain(from, below, EstimatePlainCandidate, &state);
}

} // namespace torvane::detail
