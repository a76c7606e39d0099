// The lists of names usage errors offer (names.h).
#include "names.h"

namespace torvane::range {

namespace {

// "a, b or c" of the first count names of table.
template <class Enum, size_t N>
std::string Choices(const Named<Enum> (&table)[N], size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && i < N; ++i)
        text.append(i == 0 ? "" : i + 1 == count ? " or " : ", ").append(table[i].name);
    return text;
}

} // namespace

std::string ListingFormatChoices()
{
    return Choices(FormatNames, ListingFormats);
}

std::string EndsChoices()
{
    return Choices(EndsNames, std::size(EndsNames));
}

std::string RoadChoices()
{
    return Choices(RoadNames, std::size(RoadNames));
}

} // namespace torvane::range
