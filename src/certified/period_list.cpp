// The period's candidate offsets, from the engine's listing by digit
// congruences, sorted once so that a walk over them and the lattice's
// residues meet them in one order.
#include "period_list.h"

#include "candidates.h"
#include "first_nine.h"

#include "radix_sort.h"

namespace torvane::detail {
namespace {

void CollectOffsets(const uint32_t* offsets, uint32_t count, void* context)
{
    std::vector<uint32_t>& all = *static_cast<std::vector<uint32_t>*>(context);
    all.insert(all.end(), offsets, offsets + count);
}

PeriodList MakePeriodList()
{
    PeriodList list;
    list.offsets.reserve(600000);
    ForEachCandidateOffset(0, static_cast<uint32_t>(LastNinePeriod), nullptr, CollectOffsets, &list.offsets);
    RadixSort(list.offsets, [](uint32_t o) { return uint64_t{o}; }, 0, 31);
    const uint64_t origin = FirstNinePhase(0);
    list.phases.reserve(list.offsets.size());
    for (const uint32_t offset : list.offsets)
        list.phases.push_back(FirstNinePhase(offset) - origin);
    return list;
}

} // namespace

const PeriodList& ThePeriodList()
{
    static const PeriodList list = MakePeriodList();
    return list;
}

} // namespace torvane::detail
