// The scalar pieces every lane kernel shares: the test on the last six digits
// and the last-nine values it leaves possible.
#pragma once

#include <bit>
#include <cstdint>

#include "lanes.h"

namespace lanes {

// For each n < 1000 read as three digits (leading zeros count as 0): the mask
// of its digits when they are three different digits 1..9, else all ones.
struct ThreeDigitTable {
    uint16_t mask[1000];
};

constexpr ThreeDigitTable MakeThreeDigitTable()
{
    ThreeDigitTable table{};
    for (uint32_t n = 0; n < 1000; ++n) {
        const uint32_t a = n / 100, b = n / 10 % 10, c = n % 10;
        const bool distinct = a != 0 && b != 0 && c != 0 && a != b && a != c && b != c;
        table.mask[n] = distinct ? static_cast<uint16_t>((1u << a) | (1u << b) | (1u << c)) : uint16_t{0xFFFF};
    }
    return table;
}

inline constexpr ThreeDigitTable ThreeDigits = MakeThreeDigitTable();

// The mask of the last six digits of value when they are six different
// digits 1..9, else 0. Two all-ones entries, or a valid one against an
// all-ones one, always overlap; two valid masks overlap exactly when a digit
// repeats.
inline uint32_t LastSixMask(uint32_t value)
{
    const uint32_t thousands = value / 1000u;
    const uint32_t low = value - thousands * 1000u;
    const uint32_t middle = thousands - thousands / 1000u * 1000u;
    const uint32_t a = ThreeDigits.mask[low];
    const uint32_t b = ThreeDigits.mask[middle];
    return (a & b) != 0 ? 0u : a | b;
}

// For each digit mask of six different digits 1..9 (indexed by mask >> 1):
// the six orders of the three missing digits, as top three digits times 10^6.
struct TopThreeTable {
    uint32_t value[512][6];
};

constexpr TopThreeTable MakeTopThreeTable()
{
    TopThreeTable table{};
    for (uint32_t index = 0; index < 512; ++index) {
        const uint32_t missing = 0x3FEu & ~(index << 1);
        if (std::popcount(missing) != 3)
            continue;
        uint32_t d[3];
        uint32_t rest = missing;
        for (uint32_t& digit : d) {
            digit = static_cast<uint32_t>(std::countr_zero(rest));
            rest &= rest - 1;
        }
        const uint32_t orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int i = 0; i < 6; ++i)
            table.value[index][i] = (d[orders[i][0]] * 100u + d[orders[i][1]] * 10u + d[orders[i][2]]) * 1000000u;
    }
    return table;
}

inline constexpr TopThreeTable TopThreeOrders = MakeTopThreeTable();

// A perfect hash on the top three digits h themselves, with a multiplier
// below 2^15 so that a 16-bit multiply-add forms h * m: for each digit mask,
// (h * m) >> shift puts the six values in different slots modulo 8, and the
// slots hold those values; the other two hold all ones, which no h < 1000
// equals.
struct TopThreeDigitHashTable {
    alignas(32) uint32_t slot[512][8];
    uint32_t multiplier[512]; // 0 for masks that are not six digits 1..9
    uint32_t shift[512];
};

constexpr TopThreeDigitHashTable MakeTopThreeDigitHashTable()
{
    TopThreeDigitHashTable table{};
    for (uint32_t index = 0; index < 512; ++index) {
        const uint32_t* tops = TopThreeOrders.value[index];
        if (tops[0] == 0)
            continue;
        bool found = false;
        for (uint32_t m = 1; m < 32768 && !found; m += 2) {
            for (uint32_t shift = 0; shift < 23 && !found; ++shift) {
                uint32_t used = 0;
                for (int i = 0; i < 6; ++i)
                    used |= 1u << ((tops[i] / 1000000u * m >> shift) & 7);
                if (std::popcount(used) != 6)
                    continue;
                found = true;
                table.multiplier[index] = m;
                table.shift[index] = shift;
                for (uint32_t& slot : table.slot[index])
                    slot = 0xFFFFFFFFu;
                for (int i = 0; i < 6; ++i)
                    table.slot[index][(tops[i] / 1000000u * m >> shift) & 7] = tops[i] / 1000000u;
            }
        }
    }
    return table;
}

inline constexpr TopThreeDigitHashTable TopThreeDigitHash = MakeTopThreeDigitHashTable();

constexpr bool EveryMaskHashed()
{
    for (uint32_t index = 0; index < 512; ++index)
        if ((TopThreeOrders.value[index][0] != 0) != (TopThreeDigitHash.multiplier[index] != 0))
            return false;
    return true;
}
static_assert(EveryMaskHashed());

// The six last-nine values whose last six digits are value's and whose top
// three digits are an order of the three digits lastSixMask lacks: the only
// values with these last six digits that can be arrangements of 1..9.
inline void LastNineCandidates(uint32_t value, uint32_t lastSixMask, uint32_t wanted[6])
{
    const uint32_t* tops = TopThreeOrders.value[lastSixMask >> 1];
    for (int i = 0; i < 6; ++i)
        wanted[i] = tops[i] + value % 1000000u;
}

} // namespace lanes

// Keeps the candidates whose last nine digits IsPandigital9 accepts, in
// order, and returns their number: a kernel's candidates are only those the
// digit test itself confirms.
uint32_t ConfirmCandidates(LaneCandidate* candidates, uint32_t count);
