// The names of the run's parts, one table for each enum: what the output
// holds (tsv, report, bfile or count), which ends of F(K) are an
// arrangement, and the road. The command line parses by them, messages list
// and name by them, records and states write and read by them: a name is
// spelt here and nowhere else.
#pragma once

#include "torvane/torvane.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace torvane::range {

// What a run writes: a listing in one of three formats, or the count.
enum class OutputFormat { Tsv, Report, Bfile, Count };

template <class Enum>
struct Named {
    Enum value;
    const char* name;
};

// The listing formats first, in --format's order: --format takes the first
// ListingFormats names and no other.
inline constexpr Named<OutputFormat> FormatNames[] = {
    {OutputFormat::Tsv, "tsv"}, {OutputFormat::Report, "report"}, {OutputFormat::Bfile, "bfile"},
    {OutputFormat::Count, "count"}};
inline constexpr size_t ListingFormats = 3;

inline constexpr Named<Ends> EndsNames[] = {{Ends::Both, "both"}, {Ends::First, "first"}, {Ends::Last, "last"}};

inline constexpr Named<Road> RoadNames[] = {{Road::Auto, "auto"}, {Road::Walk, "walk"}, {Road::Lattice, "lattice"}};

namespace names_detail {

template <class Enum, size_t N>
constexpr const char* NameIn(const Named<Enum> (&table)[N], Enum value)
{
    for (const Named<Enum>& entry : table)
        if (entry.value == value)
            return entry.name;
    return "?";
}

template <class Enum, size_t N>
constexpr bool ValueIn(const Named<Enum> (&table)[N], size_t count, std::string_view name, Enum* value)
{
    for (size_t i = 0; i < count && i < N; ++i)
        if (name == table[i].name) {
            *value = table[i].value;
            return true;
        }
    return false;
}

} // namespace names_detail

constexpr const char* NameOf(OutputFormat format) { return names_detail::NameIn(FormatNames, format); }
constexpr const char* NameOf(Ends ends) { return names_detail::NameIn(EndsNames, ends); }
constexpr const char* NameOf(Road road) { return names_detail::NameIn(RoadNames, road); }

// The value of a name (a format: count too), or false.
inline bool FromName(std::string_view name, OutputFormat* format)
{
    return names_detail::ValueIn(FormatNames, std::size(FormatNames), name, format);
}
inline bool FromName(std::string_view name, Ends* ends)
{
    return names_detail::ValueIn(EndsNames, std::size(EndsNames), name, ends);
}
inline bool FromName(std::string_view name, Road* road)
{
    return names_detail::ValueIn(RoadNames, std::size(RoadNames), name, road);
}
// A listing format's name, as --format takes it (not count).
inline bool FromListingName(std::string_view name, OutputFormat* format)
{
    return names_detail::ValueIn(FormatNames, ListingFormats, name, format);
}

// The names a usage error offers: "tsv, report or bfile", "both, first or
// last", "auto, walk or lattice".
std::string ListingFormatChoices();
std::string EndsChoices();
std::string RoadChoices();

} // namespace torvane::range
