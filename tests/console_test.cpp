// The console attribute rule, on every platform.
#include "console.h"
#include "console_detail.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace torvane::console;

namespace {

// Checks that a foreground colour replaces the low nibble of the stored attribute, that bits 4-7
// are kept and that bits 8-15 are cleared, first on given values and then on the state
// SetForegroundColor leaves. For 0xFF17 and colour 15, 0x10 is kept and 0x0F joined to it, giving
// 0x1F.
TEST(ForegroundAttribute, KeepsBackgroundTakesForegroundDropsFlags)
{
    struct {
        uint16_t stored;
        int32_t color;
        uint16_t expected;
        const char* why;
    } const cases[] = {
        {0x1F, 15, 0x1F, "bright white on blue stays"},
        {0x17, 15, 0x1F, "white on blue becomes bright white on blue"},
        {0xFF17, 15, 0x1F, "display flags in bits 8-15 are dropped"},
        {0x1F, 0x2A, 0x1A, "only the low nibble of the colour is used"},
        {0x0000, 15, 0x0F, "a failed query leaves zero: bright white"},
        {0x00F0, 0, 0xF0, "black on bright white"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ForegroundAttribute(c.stored, c.color), c.expected) << c.why;
}

TEST(SetForegroundColor, StoresTheCombinedAttribute)
{
    ConsoleInit();
    SetForegroundColor(0x2A);
    // The background nibble is left out of the comparison, so the test assumes no particular
    // background.
    EXPECT_EQ(ConsoleAttribute() & 0x0F, 0x0A);
    SetForegroundColor(15);
    EXPECT_EQ(ConsoleAttribute() & 0x0F, 0x0F);
    EXPECT_EQ(ConsoleAttribute() & 0xFF00, 0);
}

} // namespace
