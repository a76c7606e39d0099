// The period's candidate offsets, from the engine's listing by digit
// congruences, sorted once so that a walk over them and the lattice's
// residues meet them in one order.
#include "period_list.h"

#include "candidates.h"
#include "first_nine.h"
#include "radix_sort.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace torvane::detail {
namespace {

std::vector<uint32_t> MakeOffsets()
{
    std::vector<uint32_t> offsets;
    offsets.reserve(PeriodCandidateCount);
    ForEachCandidateOffset(0, static_cast<uint32_t>(LastNinePeriod),
                           [&](const uint32_t* batch, uint32_t count) { offsets.insert(offsets.end(), batch, batch + count); });
    if (offsets.size() != PeriodCandidateCount)
        throw std::logic_error("period list: " + std::to_string(offsets.size()) + " offsets");
    RadixSort(offsets, [](uint32_t o) { return uint64_t{o}; }, 0, 31);
    return offsets;
}

std::vector<uint64_t> MakePhases()
{
    const uint64_t origin = FirstNinePhase(0);
    std::vector<uint64_t> phases;
    phases.reserve(ThePeriodOffsets().size());
    for (const uint32_t offset : ThePeriodOffsets())
        phases.push_back(FirstNinePhase(offset) - origin);
    return phases;
}

} // namespace

uint64_t CountCandidates(uint64_t from, uint64_t below)
{
    if (from >= below)
        return 0;
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    // The candidates below K: whole periods, then the offsets below K's.
    const auto below_ = [&](uint64_t k) {
        const uint64_t period = LastNinePeriod;
        const uint32_t rest = static_cast<uint32_t>(k % period);
        return k / period * offsets.size() +
               static_cast<uint64_t>(std::lower_bound(offsets.begin(), offsets.end(), rest) - offsets.begin());
    };
    return below_(below) - below_(from);
}

const std::vector<uint32_t>& ThePeriodOffsets()
{
    static const std::vector<uint32_t> offsets = MakeOffsets();
    return offsets;
}

const std::vector<uint64_t>& ThePeriodPhases()
{
    static const std::vector<uint64_t> phases = MakePhases();
    return phases;
}

} // namespace torvane::detail
