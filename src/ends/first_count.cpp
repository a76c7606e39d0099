// The first-nine count by floor sums (the method is in first_ends.h).
//
// Precision, in units of 2^-192 of a turn. The phase of K in the sums is
// (K P + C) mod 2^192, P = log10(phi) and C = -log10(sqrt 5) mod 1 to 192
// bits: within K + 1 units of the exact phase (with an origin, origin.h,
// K + base's phase as (K P - g) mod 2^192, within K + 2 units). An end is within
// ArrangementEndError (2^-120, 2^72 units) of its exact value. So for every K < 2^64 the sums'
// value of K alpha + c - e lies within D = 2^72 + 2^65 units of the exact
// one, and when the sum at the end's b - D equals the sum at b + D (its
// levels stay in step, floor_sum.h) every floor is the exact one. When they
// do not, the K whose floor moves between the two are found by halving the
// range (each half's count of them is again a difference of two sums) and
// each is decided by MPFR: is F(K)'s 10^(8 + w) at least the end's p? None
// is expected in a count of every 64-bit K (the chance is about 2^-35).
#include "first_ends.h"

#include "arrangement_ends.h"
#include "certify.h"
#include "exact_digits.h"
#include "first_nine.h"
#include "floor_sum.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace torvane::detail {
namespace {

constexpr U192 Zero192{{0, 0, 0}};

// -g mod 1 to 192 bits for the origin's g (for base 0 log10(sqrt 5),
// whose fraction is truncated: above the exact value by less than a unit).
U192 Offset192(const Origin& origin)
{
    return Subtract(Zero192, FromMostSignificantFirst(origin.g));
}

// A 193-bit b: top * 2^192 + low.
struct Offset {
    U192 low;
    uint64_t top;
};

// The K of [from, from + n) whose sum's floor moves between b and b + 2D,
// and of them those whose exact phase is at or past the end (whose first
// nine digits' value is at least `value`), found by halving.
class NearK {
public:
    NearK(const FloorSumChain& chain, uint128 from, const Offset& b, const U192& twoD, uint32_t value)
        : chain_(chain), from_(from), b_(b), twoD_(twoD), value_(value)
    {
    }

    // Those at or past the end among the near K of [from + first, +length).
    uint64_t Past(uint64_t first, uint64_t length, uint64_t* near)
    {
        const uint64_t moved = Moved(first, length);
        if (moved == 0)
            return 0;
        if (length == 1) {
            ++*near;
            return FirstNineValueAtLeast(from_ + first, value_, 0) ? 1 : 0;
        }
        const uint64_t half = length / 2;
        return Past(first, half, near) + Past(first + half, length - half, near);
    }

private:
    // sum over i in [first, first + length) of floor((i P + b + extra) / 2^192).
    uint64_t Sums(uint64_t first, uint64_t length, const U192& extra) const
    {
        const U256 start = Multiply(Log10Phi192(), first);
        uint64_t c1 = 0, c2 = 0;
        const U192 low = Add(Add(start.low, b_.low, &c1), extra, &c2);
        const uint64_t whole = start.high + b_.top + c1 + c2;
        return length * whole + SumFloors(chain_, length, low, 0).sum;
    }

    uint64_t Moved(uint64_t first, uint64_t length) const
    {
        return Sums(first, length, twoD_) - Sums(first, length, Zero192);
    }

    const FloorSumChain& chain_;
    uint128 from_; // the K of i = 0, the origin's base with it
    Offset b_;
    U192 twoD_;
    uint32_t value_;
};

// The count, with the tuning's choices; nothing when poll stopped it.
std::optional<uint64_t> Count(uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll,
                              const FirstTuning& tuning, FirstStats* stats, const Origin& origin)
{
    if (from >= below)
        return 0;
    // K below ExactBelow (base 0 alone) from F(K) itself.
    const bool exactPart = origin.base == 0;
    uint64_t small = 0;
    if (exactPart)
        for (const uint64_t k : ExactFirstNineHits())
            small += k >= from && k < below ? 1 : 0;
    const uint64_t first = exactPart ? std::max(from, ExactBelow) : from;
    if (first >= below)
        return small;
    const uint64_t n = below - first;
    threads = std::max(1u, threads);

    // D above every K's error (K + 1 <= 2^64 units) and the ends' (2^72).
    U192 d{{0, (uint64_t{1} << 8) + 2, 0}}; // 2^72 + 2^65
    if (tuning.sumWindowLog2 > 73 && tuning.sumWindowLog2 < 126) {
        d = Zero192;
        d.w[tuning.sumWindowLog2 / 64] = uint64_t{1} << (tuning.sumWindowLog2 % 64);
    }
    const U192 twoD = Add(d, d);
    const FloorSumChain chain = MakeFloorSumChain(twoD);
    const FloorSums sums(chain, n);
    const ArrangementEnds ends = MakeArrangementEnds(threads);
    const U192 start = Add(MultiplyLow(Log10Phi192(), first), Offset192(origin)); // X0
    // b = X0 + 2^192 - E - D for the end E: 2^192 - E for E > 0 is -E.
    const auto offsetOf = [&](const Fixed128& end) {
        uint64_t carry = 0, borrow = 0;
        const U192 sum = Add(start, Subtract(Zero192, U192{{0, end.low, end.high}}), &carry);
        const U192 low = Subtract(sum, d, &borrow);
        return Offset{low, carry - borrow};
    };

    constexpr uint32_t Chunk = 2048; // arrangements, two sums each
    const uint32_t chunks = (ArrangementCount + Chunk - 1) / Chunk;
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> finished{0};
    std::atomic<uint64_t> unsure{0}, near{0};
    std::vector<uint64_t> partial(threads, 0);
    const bool done = RunWorkers(
        threads,
        [&](unsigned worker, std::stop_token stop) {
            std::vector<U192> b(2 * Chunk);
            std::vector<uint8_t> top(2 * Chunk);
            std::vector<FloorSum> result(2 * Chunk);
            uint64_t count = 0;
            for (uint32_t c; !stop.stop_requested() && (c = next.fetch_add(1)) < chunks;) {
                const uint32_t begin = c * Chunk, end = std::min(ArrangementCount, begin + Chunk);
                const uint32_t size = end - begin;
                for (uint32_t i = 0; i < size; ++i) {
                    const Offset low = offsetOf(ends.low[begin + i]), high = offsetOf(ends.high[begin + i]);
                    b[2 * i] = low.low;
                    top[2 * i] = static_cast<uint8_t>(low.top);
                    b[2 * i + 1] = high.low;
                    top[2 * i + 1] = static_cast<uint8_t>(high.top);
                }
                sums.SumMany(b.data(), top.data(), 2 * size, result.data());
                for (uint32_t j = 0; j < 2 * size; ++j) {
                    FloorSum r = result[j];
                    if (!r.inStep) {
                        // Again by the exact levels; still not in step: some
                        // K lies near the end, and MPFR decides each.
                        unsure.fetch_add(1, std::memory_order_relaxed);
                        r = SumFloors(chain, n, b[j], top[j]);
                        if (!r.inStep) {
                            const uint32_t p = ends.value[begin + j / 2] + (j % 2);
                            NearK nearK(chain, origin.base + first, Offset{b[j], top[j]}, twoD, p);
                            uint64_t found = 0;
                            r.sum += nearK.Past(0, n, &found);
                            near.fetch_add(found, std::memory_order_relaxed);
                        }
                    }
                    count += j % 2 == 0 ? r.sum : 0 - r.sum;
                }
                finished.fetch_add(1, std::memory_order_relaxed);
            }
            partial[worker] = count;
        },
        [&] { return !poll || poll(static_cast<double>(finished.load()) / chunks); });
    if (stats != nullptr) {
        stats->unsureSums += unsure.load();
        stats->nearK += near.load();
    }
    if (!done)
        return std::nullopt;
    uint64_t count = small;
    for (const uint64_t c : partial)
        count += c;
    return count;
}

} // namespace

std::optional<uint64_t> CountFirstBySums(uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll,
                                         const Origin& origin)
{
    return Count(from, below, threads, poll, {}, nullptr, origin);
}

uint64_t CountFirstBySumsTuned(uint64_t from, uint64_t below, unsigned threads, const FirstTuning& tuning,
                               FirstStats* stats, const Origin& origin)
{
    return *Count(from, below, threads, {}, tuning, stats, origin);
}

} // namespace torvane::detail
