// CPU detection on x86: CPUID for the feature bits, XGETBV for the operating
// system's consent to use the YMM state. The answer is read once and kept.
#include "cpu.h"

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace {

void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i)
        regs[i] = static_cast<uint32_t>(r[i]);
#else
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

uint64_t ReadXcr0()
{
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
#endif
}

bool DetectAvx2()
{
    uint32_t regs[4];
    Cpuid(0, 0, regs);
    if (regs[0] < 7)
        return false;
    Cpuid(1, 0, regs);
    const bool osxsave = (regs[2] & (1u << 27)) != 0;
    const bool avx = (regs[2] & (1u << 28)) != 0;
    if (!osxsave || !avx)
        return false;
    // XMM (bit 1) and YMM (bit 2) state enabled by the operating system.
    if ((ReadXcr0() & 0x6u) != 0x6u)
        return false;
    Cpuid(7, 0, regs);
    return (regs[1] & (1u << 5)) != 0;
}

} // namespace

bool CpuHasAvx2()
{
    static const bool hasAvx2 = DetectAvx2();
    return hasAvx2;
}
