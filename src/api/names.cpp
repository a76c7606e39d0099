// The names of the public enums, one table for each: what torvane-range's
// --method and --ends, its records and states, and Python's road= and
// ends= read and write.
#include "torvane/torvane.hpp"

#include <cstddef>

namespace torvane {
namespace {

// Each name at its value's place.
constexpr const char* RoadNames[] = {"auto", "walk", "lattice"};
constexpr const char* EndsNames[] = {"both", "first", "last"};

template <typename Enum, size_t N>
const char* NameOf(Enum value, const char* const (&names)[N]) noexcept
{
    const auto index = static_cast<size_t>(value);
    return index < N ? names[index] : nullptr;
}

template <typename Enum, size_t N>
std::optional<Enum> Parse(std::string_view name, const char* const (&names)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<Enum>(i);
    return std::nullopt;
}

} // namespace

const char* to_string(Road road) noexcept
{
    return NameOf(road, RoadNames);
}

const char* to_string(Ends ends) noexcept
{
    return NameOf(ends, EndsNames);
}

std::optional<Road> parse_road(std::string_view name) noexcept
{
    return Parse<Road>(name, RoadNames);
}

std::optional<Ends> parse_ends(std::string_view name) noexcept
{
    return Parse<Ends>(name, EndsNames);
}

} // namespace torvane
