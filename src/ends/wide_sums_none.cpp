// The counts of wide_sums.h where the compiler has no 128-bit integer of
// its own: none (HaveWideSums() is false, and the dispatch counts such
// ranges window by window); a call is an error of the library's.
#include "wide_sums.h"

#include <stdexcept>

namespace torvane::detail {

bool HaveWideSums()
{
    return false;
}

struct BothSumsClasses::Impl {};

BothSumsClasses::BothSumsClasses(uint128, uint128, unsigned)
{
    throw std::logic_error("both-ends sums: not in this build");
}

BothSumsClasses::~BothSumsClasses() = default;

BothSumsClasses::Progress BothSumsClasses::Count(uint32_t, uint32_t, unsigned,
                                                 const std::function<bool(uint32_t)>&) const
{
    throw std::logic_error("both-ends sums: not in this build");
}

std::optional<uint128> CountFirstBySumsWide(uint128, uint128, unsigned, const CountPoll&)
{
    throw std::logic_error("first-nine sums past 2^64: not in this build");
}

} // namespace torvane::detail
