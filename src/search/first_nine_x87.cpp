// First-nine estimate on the x87 unit, whose long double has the 64-bit
// significand the estimate needs. A 53-bit double is not enough: near the end
// of the range K * log10(phi) is about 2 * 10^8, so a double keeps only ~25
// bits of its fraction and the ninth digit moves.
//
//   P = K * Log10Phi,  f = P - trunc(P)            log10 of phi^K, fraction
//   x = f * log2(10),  m = trunc(x),  y = x - m     10^f = 2^m * 2^y
//   p = (1 + (2^y - 1)) * 2^m                      2^y - 1 by F2XM1
//   v = p * InvSqrt5                                leading digits of F(K)
//   first = trunc(v * (v < 1 ? 10^9 : 10^8))
//
// The x87 control word is set to 64-bit precision and round-to-nearest for
// the call and put back afterwards, so a caller's rounding mode (or a runtime
// that lowered the precision) cannot move a digit.
#include "first_nine.h"

#include <cassert>
#include <bit>
#include <cfloat>

namespace torvane::detail {

#if LDBL_MANT_DIG != 64 || !(defined(__x86_64__) || defined(__i386__))
#error "first_nine_x87.cpp needs an x86 long double with a 64-bit significand"
#endif

namespace {

// log10(phi), one unit in the last place below the nearest 64-bit value.
constexpr long double Log10Phi = 0xD600DB209146DFCDp-66L;
// log2(10), rounded to nearest.
constexpr long double Log2Ten = 0xD49A784BCD1B8AFEp-62L;
// The double nearest 1/sqrt(5); widened exactly where it is used.
constexpr double InvSqrt5 = std::bit_cast<double>(uint64_t{0x3FDC9F25C5BFEDD9});

// Precision control (bits 8-9) = 11: 64-bit significand; rounding control
// (bits 10-11) = 00: to nearest. The exception masks are kept.
constexpr uint16_t PrecisionAndRoundingBits = 0x0F00;
constexpr uint16_t ExtendedNearest = 0x0300;

uint16_t ReadControlWord()
{
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void LoadControlWord(uint16_t word)
{
    asm volatile("fldcw %0" : : "m"(word) : "memory");
}

// 2^y - 1 for 0 <= y < 1 (F2XM1 takes -1..1), in full extended precision.
long double Exp2Minus1(long double y)
{
    asm("f2xm1" : "+t"(y));
    return y;
}

} // namespace

uint32_t EstimateFirst9X87(uint32_t k)
{
    assert(k >= 1 && k < 0x80000000u);
    const uint16_t saved = ReadControlWord();
    LoadControlWord(static_cast<uint16_t>((saved & ~PrecisionAndRoundingBits) | ExtendedNearest));
    // Volatile asm statements keep their order, so tying k and the result to
    // empty ones keeps all of the arithmetic between the two control-word loads.
    asm volatile("" : "+r"(k));

    const long double p = static_cast<long double>(static_cast<int32_t>(k)) * Log10Phi;
    const int32_t n = static_cast<int32_t>(p);
    const long double f = p - static_cast<long double>(n);
    const long double x = f * Log2Ten;
    const int32_t m = static_cast<int32_t>(x);
    const long double y = x - static_cast<long double>(m);
    const long double pow2 = (1.0L + Exp2Minus1(y)) * static_cast<long double>(1u << m);
    const long double v = pow2 * static_cast<long double>(InvSqrt5);
    const long double scale = v < 1.0L ? 1000000000.0L : 100000000.0L;
    uint32_t first = static_cast<uint32_t>(v * scale);

    asm volatile("" : "+r"(first));
    LoadControlWord(saved);
    return first;
}

#if !TORVANE_SOFT_ESTIMATE
uint32_t EstimateFirst9(uint32_t k)
{
    return EstimateFirst9X87(k);
}
#endif

} // namespace torvane::detail
