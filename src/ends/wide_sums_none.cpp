// The both-ends classes of wide_sums.h where the compiler has no 128-bit
// integer of its own: none (HaveBothSums() is false, and the dispatch
// counts such ranges window by window); a call is an error of the
// library's.
#include "wide_sums.h"

#include <stdexcept>

namespace torvane::detail {

bool HaveBothSums()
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

} // namespace torvane::detail
