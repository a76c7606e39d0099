// The names of the run's parts, one table for each enum: what the output
// holds (tsv, report, bfile or count), which ends of F(K) are an
// arrangement, and the road. The command line parses by them, messages list
// and name by them, records and states write and read by them: a name is
// spelt here and nowhere else.
#pragma once

#include "torvane/torvane.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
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

// The ends and the roads by the library's own names (torvane::to_string),
// which Python's ends= and road= take too.
inline const Named<Ends> EndsNames[] = {{Ends::Both, torvane::to_string(Ends::Both)},
                                        {Ends::First, torvane::to_string(Ends::First)},
                                        {Ends::Last, torvane::to_string(Ends::Last)}};

inline const Named<Road> RoadNames[] = {{Road::Auto, torvane::to_string(Road::Auto)},
                                        {Road::Walk, torvane::to_string(Road::Walk)},
                                        {Road::Lattice, torvane::to_string(Road::Lattice)}};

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
inline const char* NameOf(Ends ends)
{
    const char* name = torvane::to_string(ends);
    return name != nullptr ? name : "?";
}
inline const char* NameOf(Road road)
{
    const char* name = torvane::to_string(road);
    return name != nullptr ? name : "?";
}

// The value of a name (a format: count too), or false.
inline bool FromName(std::string_view name, OutputFormat* format)
{
    return names_detail::ValueIn(FormatNames, std::size(FormatNames), name, format);
}
inline bool FromName(std::string_view name, Ends* ends)
{
    const std::optional<Ends> value = torvane::parse_ends(name);
    if (value)
        *ends = *value;
    return value.has_value();
}
inline bool FromName(std::string_view name, Road* road)
{
    const std::optional<Road> value = torvane::parse_road(name);
    if (value)
        *road = *value;
    return value.has_value();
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
