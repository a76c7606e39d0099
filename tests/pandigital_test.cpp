// IsPandigital9 against its edge values, every arrangement of 1..9, and an
// exhaustive count over all 2^32 inputs.
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

using namespace torvane::detail;

namespace {

// One input for IsPandigital9, the exact result it must give, and the reason, which is printed
// only when the check fails.
struct EdgeCase {
    uint32_t value;
    int32_t expected;
    const char* why;
};

// 1 + 2 + ... + 9 = 45, so each arrangement is a multiple of 9. 123456870 has digit sum 36 and
// lies above 123456789, so neither divisibility nor the lower bound can reject it.
constexpr EdgeCase EdgeCases[] = {
    {123456789u, 1, "smallest arrangement"},
    {987654321u, 1, "largest arrangement"},
    {123456870u, 0, "multiple of 9 above the bound, holds a 0 and no 9"},
    {123456780u, 0, "multiple of 9 below the bound"},
    {0u, 0, "multiple of 9 below the bound"},
    {112345678u, 0, "digit sum 37"},
    {999999999u, 0, "only the digit 9"},
    {223456779u, 0, "digit sum 45, repeated and missing digits"},
    {4294967295u, 0, "largest input, not a multiple of 9"},
    {1123456789u, 0, "ten digits whose low nine are an arrangement"},
    {4123456789u, 0, "ten digits whose low nine are an arrangement"},
    {839725641u, 1, "last nine digits of F(541)"},
    {516212329u, 0, "first nine digits of F(541)"},
};

TEST(IsPandigital9, EdgeValues)
{
    for (const EdgeCase& c : EdgeCases)
        EXPECT_EQ(IsPandigital9(c.value), c.expected) << c.value << ": " << c.why;
}

TEST(IsPandigital9, EveryArrangementPasses)
{
    // The digits must start sorted: std::next_permutation returns false after the last order,
    // 987654321, so a later start would leave out the orders before it.
    std::array<uint32_t, 9> digits{1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint32_t arrangements = 0;
    do {
        uint32_t value = 0;
        for (uint32_t d : digits)
            value = value * 10u + d;
        ASSERT_EQ(IsPandigital9(value), 1) << value;
        ++arrangements;
    } while (std::next_permutation(digits.begin(), digits.end()));
    EXPECT_EQ(arrangements, 362880u);
}

// With every arrangement passing, a count of exactly 9! over all inputs means
// nothing else passes.
TEST(IsPandigital9, ExactlyTheArrangementsPassAmongAllInputs)
{
    uint64_t passing = 0;
    uint32_t value = 0;
    // Adding one to 4294967295 wraps to 0, which ends the loop after 2^32 passes; a 32-bit counter
    // could not be compared with 2^32 instead.
    do {
        passing += static_cast<uint64_t>(IsPandigital9(value));
    } while (++value != 0);
    EXPECT_EQ(passing, 362880u);
}

} // namespace
