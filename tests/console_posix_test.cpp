// The attribute word rendered as an ANSI foreground for POSIX terminals.
#include "console_posix.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace torvane::console;

namespace {

TEST(AnsiForegroundCode, MapsTheColourBits)
{
    struct {
        uint16_t attribute;
        uint32_t code;
    } const cases[] = {
        {0x0, 30}, {0x1, 34}, {0x2, 32}, {0x4, 31}, {0x6, 33}, {0x7, 37},
        {0x8, 90}, {0x9, 94}, {0xA, 92}, {0xC, 91}, {0xF, 97}, {0x1F, 97},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnsiForegroundCode(c.attribute), c.code) << "attribute " << c.attribute;
}

} // namespace
