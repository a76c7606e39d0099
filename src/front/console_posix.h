// ANSI rendering of the console attribute word for POSIX terminals.
#pragma once

#include <cstdint>

namespace torvane::console {

// SGR foreground code for the attribute's low nibble: 30..37, or 90..97 with
// the intensity bit. Windows orders the colour bits blue, green, red; ANSI
// orders them red, green, blue.
constexpr uint32_t AnsiForegroundCode(uint16_t attribute)
{
    const uint32_t rgb = ((attribute & 0x4u) >> 2) | (attribute & 0x2u) | ((attribute & 0x1u) << 2);
    return ((attribute & 0x8u) != 0 ? 90u : 30u) + rgb;
}

} // namespace torvane::console
