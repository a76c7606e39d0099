// The AVX2 lane kernel: the lanes' values at the marked steps, worked out
// from one base lane instead of stepped.
//
// P = LastSixPeriod is the period of F(K) mod 10^6, so F(QP) = 10^6 a and
// F(QP + 1) = 1 + 10^6 b (mod 10^9) with a, b < 1000. By
// F(s + QP) = F(s) F(QP + 1) + F(s - 1) F(QP), the value of lane Q at step s
// is that of the base lane (K = s) with its top three digits moved:
//
//   top3(F(s + QP)) = (top3(F(s)) + b * (F(s) mod 1000) + a * (F(s - 1) mod 1000)) mod 1000
//
// and its last six digits unchanged. So one scalar pass over the base lane,
// made once, lists the marked steps (last six digits six different digits
// 1..9, about one step in sixteen) with what the formula needs; a chunk then
// costs, for each listed step and each group of eight lanes, one 16-bit
// multiply-add, a remainder by 1000 and one lookup in a perfect hash of the
// six top three digits possible at that step. Next to stepping all 48
// lanes through every K that is about a fifth of the work, and no loop
// depends on the one before.
//
// Only these functions are compiled for AVX2 (a target attribute, not a file
// flag), so nothing shared with the rest of the program carries AVX2 code.
#include "fibonacci_mod.h"
#include "lanes.h"
#include "lanes_shared.h"

#include <algorithm>
#include <bit>
#include <immintrin.h>

#define TORVANE_TARGET_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int Registers = static_cast<int>(LaneCount / 8);
static_assert(LaneCount % 8 == 0);

// A marked step of the base lane (K = step).
struct BaseStep {
    uint32_t step;
    uint32_t lastSix;   // F(step) mod 10^6
    uint16_t top;       // top three digits of F(step) mod 10^9
    uint16_t last3;     // F(step) mod 1000
    uint16_t before3;   // F(step - 1) mod 1000
    uint16_t topsIndex; // digit mask of the last six digits, >> 1
};

constexpr uint32_t BaseCapacity = 1u << 17;
BaseStep BaseSteps[BaseCapacity];
uint32_t BaseCount = 0;
bool BaseListed = false; // every marked step of a period is listed

// Lists the marked steps among the base lane's first LastSixPeriod.
void ListBaseSteps()
{
    BaseCount = 0;
    BaseListed = false;
    uint32_t last = 0;     // F(0)
    uint32_t previous = 1; // F(-1)
    for (uint32_t step = 1; step <= LastSixPeriod; ++step) {
        StepLastNine(last, previous);
        const uint32_t mask = lanes::LastSixMask(last);
        if (mask == 0)
            continue;
        if (BaseCount == BaseCapacity)
            return; // more than the list holds: left unlisted
        BaseSteps[BaseCount++] = {step,
                                  last % 1000000u,
                                  static_cast<uint16_t>(last / 1000000u),
                                  static_cast<uint16_t>(last % 1000u),
                                  static_cast<uint16_t>(previous % 1000u),
                                  static_cast<uint16_t>(mask >> 1)};
    }
    BaseListed = true;
}

TORVANE_TARGET_AVX2 inline __m256i Load8(const uint32_t* lanes)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// s mod 1000 for 0 <= s < 2^21: a float quotient, off by at most one, then
// two unsigned-minimum corrections. 1000 q by a 16-bit multiply-add (q < 2^15).
TORVANE_TARGET_AVX2 inline __m256i Mod1000(__m256i s)
{
    const __m256i thousand = _mm256_set1_epi32(1000);
    const __m256i quotient = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(0.001f)));
    __m256i r = _mm256_add_epi32(_mm256_sub_epi32(s, _mm256_madd_epi16(quotient, thousand)), thousand); // [0, 3000)
    r = _mm256_min_epu32(r, _mm256_sub_epi32(r, thousand));
    return _mm256_min_epu32(r, _mm256_sub_epi32(r, thousand));
}

// The lanes of one group of eight whose top three digits at the step are one
// of the six possible: one bit a lane. ba holds b | a << 16 for each lane and
// xy the step's last3 | before3 << 16, so one 16-bit multiply-add gives
// b * last3 + a * before3.
TORVANE_TARGET_AVX2 inline uint32_t GroupMatches(const uint32_t* ba, __m256i top, __m256i xy, __m256i multiplier,
                                                 __m128i shift, __m256i slots)
{
    const __m256i h = Mod1000(_mm256_add_epi32(top, _mm256_madd_epi16(Load8(ba), xy)));
    const __m256i slot = _mm256_srl_epi32(_mm256_madd_epi16(h, multiplier), shift);
    const __m256i equal = _mm256_cmpeq_epi32(h, _mm256_permutevar8x32_epi32(slots, slot));
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
}

// All lanes of the chunk at one base step.
TORVANE_TARGET_AVX2 uint64_t StepMatches(const BaseStep& base, const uint32_t* ba)
{
    const uint32_t index = base.topsIndex;
    const __m256i top = _mm256_set1_epi32(base.top);
    const __m256i xy = _mm256_set1_epi32(static_cast<int>(base.last3 | static_cast<uint32_t>(base.before3) << 16));
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(lanes::TopThreeDigitHash.multiplier[index]));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(lanes::TopThreeDigitHash.shift[index]));
    const __m256i slots = Load8(lanes::TopThreeDigitHash.slot[index]);
    uint64_t bits = 0;
    for (int j = 0; j < Registers; ++j)
        bits |= static_cast<uint64_t>(GroupMatches(ba + 8 * j, top, xy, multiplier, shift, slots)) << (8 * j);
    return bits;
}

// A base step with matching lanes.
struct Matched {
    uint32_t entry;
    uint64_t lanes;
};

constexpr uint32_t MatchedBatch = 1024;
Matched MatchedSteps[MatchedBatch];

} // namespace

TORVANE_TARGET_AVX2 uint32_t ScanLanesAvx2(const LaneState& seed, uint32_t base, uint32_t steps,
                                           LaneCandidate* candidates, uint32_t capacity)
{
    if (!BaseListed)
        ListBaseSteps();
    if (!BaseListed)
        return capacity + 1; // the caller scans the chunk one K at a time
    const uint32_t listed =
        steps == LastSixPeriod
            ? BaseCount
            : static_cast<uint32_t>(std::upper_bound(BaseSteps, BaseSteps + BaseCount, steps,
                                                     [](uint32_t s, const BaseStep& b) { return s < b.step; }) -
                                    BaseSteps);

    // Lane q starts at a multiple of the period: F = 10^6 a, the next 1 + 10^6 b.
    uint32_t a[LaneCount];
    uint32_t b[LaneCount];
    alignas(32) uint32_t ba[LaneCount];
    for (uint32_t q = 0; q < LaneCount; ++q) {
        const uint32_t next = (seed.last[q] + seed.previous[q]) % LastNineModulus;
        a[q] = seed.last[q] / 1000000u;
        b[q] = (next + LastNineModulus - 1) % LastNineModulus / 1000000u;
        ba[q] = b[q] | a[q] << 16;
    }

    uint32_t count = 0;
    for (uint32_t first = 0; first < listed; first += MatchedBatch) {
        const uint32_t end = std::min(listed, first + MatchedBatch);
        // No branch on the three steps in four without a match.
        uint32_t matched = 0;
        for (uint32_t e = first; e < end; ++e) {
            const uint64_t lanes = StepMatches(BaseSteps[e], ba);
            MatchedSteps[matched] = {e, lanes};
            matched += lanes != 0 ? 1u : 0u;
        }
        for (uint32_t m = 0; m < matched; ++m) {
            const BaseStep& step = BaseSteps[MatchedSteps[m].entry];
            for (uint64_t bits = MatchedSteps[m].lanes; bits != 0; bits &= bits - 1) {
                const uint32_t q = static_cast<uint32_t>(std::countr_zero(bits));
                const uint32_t top = (step.top + b[q] * step.last3 + a[q] * step.before3) % 1000u;
                if (count == capacity)
                    return capacity + 1;
                candidates[count++] = {base + q * LastSixPeriod + step.step, top * 1000000u + step.lastSix, 0};
            }
        }
    }
    return ConfirmCandidates(candidates, count);
}
