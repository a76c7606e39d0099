// The counts of wide.h where the compiler has unsigned __int128: the
// both-ends classes over BothEndsSums (both_sums.h), K passed by words
// between the library's uint128 and the sums' own type.
#include "wide_sums.h"

#include "both_sums.h"

namespace torvane::detail {
namespace {

K128 ToK128(uint128 v)
{
    return (static_cast<K128>(high_word(v)) << 64) | low_word(v);
}

uint128 FromK128(K128 v)
{
    return make_uint128(static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v));
}

} // namespace

bool HaveBothSums()
{
    return true;
}

struct BothSumsClasses::Impl {
    BothEndsSums sums;
    Impl(uint128 from, uint128 below, unsigned threads) : sums(ToK128(from), ToK128(below), threads) {}
};

BothSumsClasses::BothSumsClasses(uint128 from, uint128 below, unsigned threads)
    : impl_(std::make_unique<Impl>(from, below, threads))
{
}

BothSumsClasses::~BothSumsClasses() = default;

BothSumsClasses::Progress BothSumsClasses::Count(uint32_t first, uint32_t end, unsigned threads,
                                                 const std::function<bool(uint32_t)>& poll) const
{
    const BothEndsSums::Progress p = impl_->sums.Count(first, end, threads, poll);
    return {FromK128(p.count), p.reached};
}

} // namespace torvane::detail
