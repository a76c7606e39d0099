// Three-digit groups: which three decimal digits a group holds, and which
// three digits six known ones leave. The candidate listing works on F(K)
// mod 10^9 three digits at a time.
#pragma once

#include <bit>
#include <cstdint>

namespace torvane::detail {

// For each n < 1000 read as three digits (leading zeros count as 0): the
// mask of its digits (bit d for digit d) when they are three different
// digits 1..9, else 0. Two such masks share no bit exactly when the six
// digits are all different, and a nine-digit value is an arrangement of
// 1..9 exactly when the masks of its three groups join to 0x3FE. Entry 1000
// (a group of 999 plus one) is 0.
struct ThreeDigitTable {
    uint16_t mask[1001];
};

constexpr ThreeDigitTable MakeThreeDigitTable()
{
    ThreeDigitTable table{};
    for (uint32_t n = 0; n < 1000; ++n) {
        const uint32_t a = n / 100, b = n / 10 % 10, c = n % 10;
        const bool distinct = a != 0 && b != 0 && c != 0 && a != b && a != c && b != c;
        table.mask[n] = distinct ? static_cast<uint16_t>((1u << a) | (1u << b) | (1u << c)) : uint16_t{0};
    }
    return table;
}

inline constexpr ThreeDigitTable ThreeDigits = MakeThreeDigitTable();

// For each mask of six different digits 1..9 (indexed by mask >> 1): the
// three digits it lacks, smallest first. Rows of other masks are zero.
struct MissingDigitTable {
    uint8_t digit[512][3];
};

constexpr MissingDigitTable MakeMissingDigitTable()
{
    MissingDigitTable table{};
    for (uint32_t index = 0; index < 512; ++index) {
        if (std::popcount(index) != 6)
            continue;
        uint32_t rest = 0x3FEu & ~(index << 1);
        for (uint8_t& digit : table.digit[index]) {
            digit = static_cast<uint8_t>(std::countr_zero(rest));
            rest &= rest - 1;
        }
    }
    return table;
}

inline constexpr MissingDigitTable MissingDigits = MakeMissingDigitTable();

} // namespace torvane::detail
