// The AVX2 lane kernel: 48 lanes in six registers of eight 32-bit lanes.
//
// Per step and register: an add, a subtract of 10^9 and an unsigned minimum
// (min(s, s - 10^9) is s mod 10^9 for s < 2 * 10^9, since s - 10^9 wraps
// above s when s is smaller). The two halves of the state swap roles each
// step instead of being copied, and the twelve state vectors, the modulus and
// the temporaries fit the sixteen YMM registers.
//
// The hot loop holds nothing but the steps and the shared test on lane 0; it
// returns at a step whose last six digits pass (about one step in sixteen),
// leaving the state in memory for the lanes to be looked at. Any call or
// wider work inside the loop makes the compilers keep the state in memory on
// every step, at about twice the cost.
//
// Only these functions are compiled for AVX2 (a target attribute, not a file
// flag), so nothing shared with the rest of the program carries AVX2 code.
#include "lanes.h"
#include "lanes_shared.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <immintrin.h>

#define TORVANE_TARGET_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int Registers = static_cast<int>(LaneCount / 8);
static_assert(LaneCount % 8 == 0);

struct alignas(32) VectorState {
    __m256i newer[Registers]; // lane q in element q % 8 of register q / 8
    __m256i older[Registers];
};

// One step of six registers in the assembly below: older += newer, mod 10^9.
// ymm12 holds -10^9 in every lane; ymm13 is scratch.
#define TORVANE_STEP1(o, n)                                                                                    \
    "vpaddd %%ymm" #n ", %%ymm" #o ", %%ymm" #o "\n\t"                                                           \
    "vpaddd %%ymm12, %%ymm" #o ", %%ymm13\n\t"                                                                   \
    "vpminud %%ymm13, %%ymm" #o ", %%ymm" #o "\n\t"
#define TORVANE_STEP_A_FROM_B                                                                                  \
    TORVANE_STEP1(0, 6) TORVANE_STEP1(1, 7) TORVANE_STEP1(2, 8) TORVANE_STEP1(3, 9) TORVANE_STEP1(4, 10)         \
    TORVANE_STEP1(5, 11)
#define TORVANE_STEP_B_FROM_A                                                                                  \
    TORVANE_STEP1(6, 0) TORVANE_STEP1(7, 1) TORVANE_STEP1(8, 2) TORVANE_STEP1(9, 3) TORVANE_STEP1(10, 4)         \
    TORVANE_STEP1(11, 5)

// The shared test on lane 0 of a register, as lanes::LastSixMask: eax gets
// the table entry of the low three digits, edx that of the next three; they
// overlap (jump to `skip`) unless the six digits are different digits 1..9.
// v / 1000 = (v * 274877907) >> 38 for every 32-bit v.
#define TORVANE_TEST_LANE0(reg, skip)                                                                          \
    "vmovd %%xmm" #reg ", %%eax\n\t"                                                                             \
    "movl %%eax, %%edx\n\t"                                                                                      \
    "imulq $274877907, %%rdx, %%rdx\n\t"                                                                         \
    "shrq $38, %%rdx\n\t"                                                                                        \
    "imull $1000, %%edx, %%ecx\n\t"                                                                              \
    "subl %%ecx, %%eax\n\t"                                                                                      \
    "movzwl (%[table],%%rax,2), %%eax\n\t"                                                                       \
    "movl %%edx, %%ecx\n\t"                                                                                      \
    "imulq $274877907, %%rcx, %%rcx\n\t"                                                                         \
    "shrq $38, %%rcx\n\t"                                                                                        \
    "imull $1000, %%ecx, %%ecx\n\t"                                                                              \
    "subl %%ecx, %%edx\n\t"                                                                                      \
    "movzwl (%[table],%%rdx,2), %%edx\n\t"                                                                       \
    "testl %%edx, %%eax\n\t"                                                                                     \
    "jnz " #skip "\n\t"                                                                                          \
    "orl %%edx, %%eax\n\t"

#define TORVANE_STORE(n0, n1, n2, n3, n4, n5, o0, o1, o2, o3, o4, o5)                                           \
    "vmovdqa %%ymm" #n0 ", 0(%[state])\n\t"                                                                      \
    "vmovdqa %%ymm" #n1 ", 32(%[state])\n\t"                                                                     \
    "vmovdqa %%ymm" #n2 ", 64(%[state])\n\t"                                                                     \
    "vmovdqa %%ymm" #n3 ", 96(%[state])\n\t"                                                                     \
    "vmovdqa %%ymm" #n4 ", 128(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #n5 ", 160(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #o0 ", 192(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #o1 ", 224(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #o2 ", 256(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #o3 ", 288(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #o4 ", 320(%[state])\n\t"                                                                    \
    "vmovdqa %%ymm" #o5 ", 352(%[state])\n\t"
// Older vectors into a (ymm0-5), newer into b (ymm6-11), -10^9 into ymm12.
#define TORVANE_LOAD_STATE                                                                                     \
    "vmovdqa 192(%[state]), %%ymm0\n\t"                                                                          \
    "vmovdqa 224(%[state]), %%ymm1\n\t"                                                                          \
    "vmovdqa 256(%[state]), %%ymm2\n\t"                                                                          \
    "vmovdqa 288(%[state]), %%ymm3\n\t"                                                                          \
    "vmovdqa 320(%[state]), %%ymm4\n\t"                                                                          \
    "vmovdqa 352(%[state]), %%ymm5\n\t"                                                                          \
    "vmovdqa 0(%[state]), %%ymm6\n\t"                                                                            \
    "vmovdqa 32(%[state]), %%ymm7\n\t"                                                                           \
    "vmovdqa 64(%[state]), %%ymm8\n\t"                                                                           \
    "vmovdqa 96(%[state]), %%ymm9\n\t"                                                                           \
    "vmovdqa 128(%[state]), %%ymm10\n\t"                                                                         \
    "vmovdqa 160(%[state]), %%ymm11\n\t"                                                                         \
    "vpbroadcastd %[minus], %%ymm12\n\t"

#define TORVANE_STORE_A_NEWER TORVANE_STORE(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)
#define TORVANE_STORE_B_NEWER TORVANE_STORE(6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5)

// Records a marked step into batch[count]: its six newest vectors and its
// step number (done + plus, counted from 1). Jumps to `full` once the batch
// holds `capacity` steps.
#define TORVANE_RECORD(n0, n1, n2, n3, n4, n5, plus, full)                                                    \
    "movl %[count], %%ecx\n\t"                                                                                   \
    "shlq $8, %%rcx\n\t"                                                                                         \
    "addq %[batch], %%rcx\n\t"                                                                                   \
    "vmovdqa %%ymm" #n0 ", 0(%%rcx)\n\t"                                                                         \
    "vmovdqa %%ymm" #n1 ", 32(%%rcx)\n\t"                                                                        \
    "vmovdqa %%ymm" #n2 ", 64(%%rcx)\n\t"                                                                        \
    "vmovdqa %%ymm" #n3 ", 96(%%rcx)\n\t"                                                                        \
    "vmovdqa %%ymm" #n4 ", 128(%%rcx)\n\t"                                                                       \
    "vmovdqa %%ymm" #n5 ", 160(%%rcx)\n\t"                                                                       \
    "leal " #plus "(%q[done]), %%edx\n\t"                                                                        \
    "movl %%edx, 192(%%rcx)\n\t"                                                                                 \
    "addl $1, %[count]\n\t"                                                                                      \
    "cmpl %[capacity], %[count]\n\t"                                                                             \
    "jae " #full "\n\t"
#define TORVANE_RECORD_A(full) TORVANE_RECORD(0, 1, 2, 3, 4, 5, 1, full)
#define TORVANE_RECORD_B(full) TORVANE_RECORD(6, 7, 8, 9, 10, 11, 2, full)

// Records the newest vectors into batch[i] with the step reached, then takes
// the next listed step (edx: the steps to it), continuing at `next`, or
// leaves for `last` after the last one.
#define TORVANE_RECORD_LISTED(n0, n1, n2, n3, n4, n5, last, next)                                              \
    "movl %[i], %%ecx\n\t"                                                                                       \
    "shlq $8, %%rcx\n\t"                                                                                         \
    "addq %[batch], %%rcx\n\t"                                                                                   \
    "vmovdqa %%ymm" #n0 ", 0(%%rcx)\n\t"                                                                         \
    "vmovdqa %%ymm" #n1 ", 32(%%rcx)\n\t"                                                                        \
    "vmovdqa %%ymm" #n2 ", 64(%%rcx)\n\t"                                                                        \
    "vmovdqa %%ymm" #n3 ", 96(%%rcx)\n\t"                                                                        \
    "vmovdqa %%ymm" #n4 ", 128(%%rcx)\n\t"                                                                       \
    "vmovdqa %%ymm" #n5 ", 160(%%rcx)\n\t"                                                                       \
    "movl %[done], 192(%%rcx)\n\t"                                                                               \
    "addl $1, %[i]\n\t"                                                                                          \
    "cmpl %[count], %[i]\n\t"                                                                                    \
    "jae " #last "\n\t"                                                                                          \
    "movl (%[list],%q[i],4), %%edx\n\t"                                                                          \
    "subl %[done], %%edx\n\t"                                                                                    \
    "movl (%[list],%q[i],4), %[done]\n\t"                                                                        \
    "jmp " #next "\n\t"

// A step whose last six digits passed: the lanes' values after it.
struct alignas(32) MarkedStep {
    uint32_t newest[LaneCount]; // lane q at q, as in the registers
    uint32_t step; // 1-based: the values after step `step` of the chunk
    uint32_t padding[15];
};

static_assert(Registers == 6, "the assembly below is written for six registers");
static_assert(sizeof(VectorState) == 384);
static_assert(sizeof(MarkedStep) == 256 && offsetof(MarkedStep, step) == 192);

constexpr uint32_t BatchCapacity = 256;
const int32_t MinusModulus = -1000000000;

// Runs the steps after `done` up to `steps` (done < steps), recording every
// step whose last six digits pass into batch; stops early once `capacity`
// are recorded. Returns the steps done in all; recorded gets the number of
// steps recorded.
//
// Written in assembly because no compiler here keeps twelve state vectors in
// registers through this loop by itself: g++ spills several of them on every
// step, at nearly twice the cost. a (older) lives in ymm0-5, b (newer) in
// ymm6-11, and the two swap roles each step. A marked step costs six stores
// here and is looked at later, in bulk, so the loop never leaves its
// registers.
uint32_t AdvanceRecording(VectorState& state, uint32_t done, uint32_t steps, MarkedStep* batch,
                          uint32_t capacity, uint32_t& recorded)
{
    uint32_t count = 0;
    __asm__ volatile(
        TORVANE_LOAD_STATE
        // Pairs of steps while two remain.
        "1:\n\t"
        "leal 2(%q[done]), %%eax\n\t"
        "cmpl %[steps], %%eax\n\t"
        "ja 4f\n\t"
        TORVANE_STEP_A_FROM_B
        TORVANE_TEST_LANE0(0, 2f)
        TORVANE_RECORD_A(7f)
        "2:\n\t"
        TORVANE_STEP_B_FROM_A
        TORVANE_TEST_LANE0(6, 3f)
        TORVANE_RECORD_B(8f)
        "3:\n\t"
        "addl $2, %[done]\n\t"
        "jmp 1b\n\t"
        // One step left, or none.
        "4:\n\t"
        "cmpl %[steps], %[done]\n\t"
        "jae 6f\n\t"
        TORVANE_STEP_A_FROM_B
        TORVANE_TEST_LANE0(0, 7f)
        TORVANE_RECORD_A(7f)
        "7:\n\t"
        "addl $1, %[done]\n\t"
        TORVANE_STORE_A_NEWER
        "jmp 9f\n\t"
        "8:\n\t"
        "addl $2, %[done]\n\t"
        "6:\n\t"
        TORVANE_STORE_B_NEWER
        "9:\n\t"
        "vzeroupper\n\t"
        : [done] "+r"(done), [count] "+r"(count)
        : [state] "r"(&state), [steps] "r"(steps), [batch] "r"(batch), [capacity] "r"(capacity),
          [table] "r"(lanes::ThreeDigits.mask), [minus] "m"(MinusModulus)
        : "rax", "rcx", "rdx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
    recorded = count;
    return done;
}

// Advances to each of the listed steps in turn (increasing, all after `done`)
// and records it into batch[i]. The same assembly register plan as above,
// without the test: where the marked steps are known, a step is only its
// eighteen vector operations and a count. Returns the step reached.
uint32_t AdvanceThroughListed(VectorState& state, uint32_t done, const uint32_t* list, uint32_t count,
                              MarkedStep* batch)
{
    uint32_t i = 0;
    __asm__ volatile(
        TORVANE_LOAD_STATE
        // edx counts down the steps to the next listed one.
        "movl (%[list]), %%edx\n\t"
        "subl %[done], %%edx\n\t"
        "movl (%[list]), %[done]\n\t"
        // Next step is A = A + B.
        "1:\n\t"
        TORVANE_STEP_A_FROM_B
        "subl $1, %%edx\n\t"
        "jz 3f\n\t"
        TORVANE_STEP_B_FROM_A
        "subl $1, %%edx\n\t"
        "jz 4f\n\t"
        "jmp 1b\n\t"
        // Next step is B = B + A.
        "2:\n\t"
        TORVANE_STEP_B_FROM_A
        "subl $1, %%edx\n\t"
        "jz 4f\n\t"
        TORVANE_STEP_A_FROM_B
        "subl $1, %%edx\n\t"
        "jz 3f\n\t"
        "jmp 2b\n\t"
        // Newest in A: record, then on with B.
        "3:\n\t"
        TORVANE_RECORD_LISTED(0, 1, 2, 3, 4, 5, 5f, 2b)
        // Newest in B: record, then on with A.
        "4:\n\t"
        TORVANE_RECORD_LISTED(6, 7, 8, 9, 10, 11, 6f, 1b)
        "5:\n\t"
        TORVANE_STORE_A_NEWER
        "jmp 9f\n\t"
        "6:\n\t"
        TORVANE_STORE_B_NEWER
        "9:\n\t"
        "vzeroupper\n\t"
        : [done] "+r"(done), [i] "+r"(i)
        : [state] "r"(&state), [list] "r"(list), [count] "r"(count), [batch] "r"(batch),
          [minus] "m"(MinusModulus)
        : "rcx", "rdx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
    return done;
}

MarkedStep Batch[BatchCapacity];

// The steps (1-based) of a chunk whose last six digits pass: the same for
// every chunk, since every chunk starts at a multiple of the period. Taken
// from the first chunk scanned with the test, for the first `MarkedCovered`
// steps.
constexpr uint32_t MarkedCapacity = 1u << 17;
uint32_t MarkedSteps[MarkedCapacity];
uint32_t MarkedCount = 0;
uint32_t MarkedCovered = 0;

// What the lanes share at a marked step: the last six digits and the index of
// their digit mask in the table of top three digits.
struct MarkedDigits {
    uint32_t lastSix;
    uint32_t topsIndex;
};
MarkedDigits MarkedShared[MarkedCapacity];

MarkedDigits SharedDigits(const MarkedStep& marked)
{
    const uint32_t value0 = marked.newest[0];
    return {value0 % 1000000u, lanes::LastSixMask(value0) >> 1};
}

TORVANE_TARGET_AVX2 inline __m256i Load8(const uint32_t* lanes)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// All-ones in the lanes of v whose top three digits (v less the shared last
// six digits, times 10^6) are one of the six values hashed into slots.
TORVANE_TARGET_AVX2 inline __m256i Matches(__m256i v, __m256i lastSix, __m256i multiplier, __m256i slots)
{
    const __m256i top = _mm256_sub_epi32(v, lastSix);
    const __m256i slot = _mm256_srli_epi32(_mm256_mullo_epi32(top, multiplier), 29);
    return _mm256_cmpeq_epi32(top, _mm256_permutevar8x32_epi32(slots, slot));
}

// The lanes of a marked step that equal one of the six last-nine values
// possible at that step, one bit a lane (lane q at bit q).
//
// All lanes share the last six digits, so subtracting them leaves each lane's
// top three digits times 10^6, to be looked up among the six orders of the
// missing digits (a perfect hash by digit mask): five operations for eight
// lanes.
TORVANE_TARGET_AVX2 uint64_t MatchingLanes(const MarkedStep& marked, const MarkedDigits& digits)
{
    const uint32_t* values = marked.newest;
    const __m256i lastSix = _mm256_set1_epi32(static_cast<int>(digits.lastSix));
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(lanes::TopThreeHash.multiplier[digits.topsIndex]));
    const __m256i slots = Load8(lanes::TopThreeHash.slot[digits.topsIndex]);
    uint64_t bits = 0;
    for (int j = 0; j < Registers; ++j) {
        const __m256i m = Matches(Load8(values + 8 * j), lastSix, multiplier, slots);
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)))) << (8 * j);
    }
    return bits;
}

// A recorded step with matching lanes.
struct Matched {
    uint32_t entry;
    uint64_t lanes;
};
Matched MatchedSteps[BatchCapacity];

// Stores the candidates of batch entries first .. first + n - 1 of the
// marked steps (listed from `listed`). Three steps in four have no matching
// lane; they are passed over without a branch, so the only unforeseeable
// branches are the candidates' own. Returns false when they do not fit.
TORVANE_TARGET_AVX2 bool CollectBatch(uint32_t n, const MarkedDigits* digits, uint32_t base,
                                      LaneCandidate* candidates, uint32_t capacity, uint32_t& count)
{
    uint32_t matched = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t lanes = MatchingLanes(Batch[i], digits[i]);
        MatchedSteps[matched] = {i, lanes};
        matched += lanes != 0 ? 1u : 0u;
    }
    for (uint32_t m = 0; m < matched; ++m) {
        const MarkedStep& step = Batch[MatchedSteps[m].entry];
        const uint32_t k0 = base + step.step; // K of lane 0
        for (uint64_t bits = MatchedSteps[m].lanes; bits != 0; bits &= bits - 1) {
            const uint32_t q = static_cast<uint32_t>(std::countr_zero(bits));
            if (count == capacity)
                return false;
            candidates[count++] = {k0 + q * LastSixPeriod, step.newest[q], 0};
        }
    }
    return true;
}

} // namespace

TORVANE_TARGET_AVX2 uint32_t ScanLanesAvx2(const LaneState& seed, uint32_t base, uint32_t steps,
                                           LaneCandidate* candidates, uint32_t capacity)
{
    VectorState state;
    for (int j = 0; j < Registers; ++j) {
        state.newer[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seed.last + 8 * j));
        state.older[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seed.previous + 8 * j));
    }
    uint32_t count = 0;
    if (steps <= MarkedCovered) {
        // The marked steps are known: only they are visited.
        const uint32_t listed = steps == MarkedCovered
                                    ? MarkedCount
                                    : static_cast<uint32_t>(std::upper_bound(MarkedSteps, MarkedSteps + MarkedCount, steps) -
                                                            MarkedSteps);
        uint32_t done = 0;
        for (uint32_t first = 0; first < listed; first += BatchCapacity) {
            const uint32_t n = listed - first < BatchCapacity ? listed - first : BatchCapacity;
            done = AdvanceThroughListed(state, done, MarkedSteps + first, n, Batch);
            if (!CollectBatch(n, MarkedShared + first, base, candidates, capacity, count))
                return capacity + 1;
        }
        return ConfirmCandidates(candidates, count);
    }

    // Test every step, and note the marked ones for the chunks to come.
    MarkedCovered = 0;
    MarkedCount = 0;
    bool noted = true;
    for (uint32_t done = 0; done < steps;) {
        uint32_t recorded;
        done = AdvanceRecording(state, done, steps, Batch, BatchCapacity, recorded);
        MarkedDigits digits[BatchCapacity];
        for (uint32_t i = 0; i < recorded; ++i) {
            digits[i] = SharedDigits(Batch[i]);
            if (MarkedCount < MarkedCapacity) {
                MarkedShared[MarkedCount] = digits[i];
                MarkedSteps[MarkedCount++] = Batch[i].step;
            } else {
                noted = false;
            }
        }
        if (!CollectBatch(recorded, digits, base, candidates, capacity, count))
            return capacity + 1;
    }
    if (noted)
        MarkedCovered = steps;
    return ConfirmCandidates(candidates, count);
}
