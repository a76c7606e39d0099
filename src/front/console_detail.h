// For the console module's tests: the attribute word ConsoleState holds.
#pragma once

#include <cstdint>

namespace torvane::console {

// The attribute word ConsoleState holds now.
uint16_t ConsoleAttribute();

} // namespace torvane::console
