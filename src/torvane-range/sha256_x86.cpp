// SHA-256 blocks by the x86 SHA extensions (SHA-NI: sha256rnds2, sha256msg1,
// sha256msg2, with SSSE3's byte shuffle and SSE4.1's blend), compiled for
// this one function only and used only when CPUID reports the extensions.
#include "sha256_blocks.h"

#include <cpuid.h>
#include <immintrin.h>

namespace torvane::range {
namespace {

// The instructions keep the state as two vectors, ABEF and CDGH (A in the
// top lane); each sha256rnds2 does two rounds from the low two lanes of
// message plus constants, and returns the new ABEF, the old ABEF being the
// new CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void BlocksShaNi(uint32_t* state, const uint8_t* blocks, size_t count)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4]; // the message words of the last four groups of four rounds
        for (int group = 0; group < 16; ++group) {
            __m128i& m = w[group % 4];
            if (group < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteSwap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
                const __m128i& m1 = w[(group - 1) % 4];
                const __m128i& m2 = w[(group - 2) % 4];
                const __m128i& m3 = w[(group - 3) % 4];
                m = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m, m3), _mm_alignr_epi8(m1, m2, 4)), m1);
            }
            __m128i k = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(Sha256RoundConstants + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaExtensions()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = (b >> 29) & 1;
    return ssse3 && sse41 && sha;
}

} // namespace

Sha256Blocks Sha256BlocksOfThisCpu()
{
    return HasShaExtensions() ? BlocksShaNi : nullptr;
}

} // namespace torvane::range
