// The first nine digits' count below 2^128 by floor sums on (2^320, alpha)
// (the method, the precision and the certificate are in
// first_count_wide.h): the ends' thresholds in units, the fast sums chunk by
// chunk on the workers, the sums they leave to GMP, the K near an end to
// MPFR, and the count put together from the sums and the density.
#include "first_count_wide.h"

#include "arrangement_ends.h"
#include "both_sums_fast.h"
#include "both_sums_internal.h"
#include "exact_digits.h"
#include "mp_memory.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::detail {

using namespace both_sums;

namespace {

constexpr unsigned Bits = 320;                 // the chain's modulus 2^Bits
constexpr int Shift = static_cast<int>(Bits) - UnitBits; // a unit is 2^Shift of the chain's values
constexpr size_t MaxPieces = size_t{1} << 17;
constexpr int DefaultFastWindowLog2 = 118;     // D = 2^-118
constexpr int DefaultExactWindowLog2 = 180;    // D' = 2^-180
constexpr uint32_t Chunk = 2048;               // arrangements a task, two sums each

using W5 = Words<5>;

K128 ToK128(const Fixed128& x)
{
    return (static_cast<K128>(x.high) << 64) | x.low;
}

void ToMpz(mpz_t z, const W5& v)
{
    mpz_import(z, 5, -1, sizeof(uint64_t), 0, 0, v.w);
}

// The run's sums: its phase, n, the tables and windows.
struct Run {
    K128 first = 0;   // the K of i = 0
    K128 n = 0;
    W5 phase{};       // of `first`, in units of 2^-320
    int exactWindowLog2 = DefaultExactWindowLog2;
    FastTables tables;
    PieceTable pieces;

    // sum over i in [start, start + length) of floor((i alpha + b + extra) / 2^Bits).
    uint64_t Part(mpz_srcptr b, mpz_srcptr extra, mpz_srcptr delta, K128 start, K128 length) const
    {
        const ExactChain& chain = TheAlphaChain();
        Mpz s, top, low, fz;
        both_sums::ToMpz(fz, start);
        mpz_mul(s, chain.A(0), fz);
        mpz_add(s, s, b);
        mpz_add(s, s, extra);
        mpz_fdiv_q_2exp(top, s, Bits);
        mpz_fdiv_r_2exp(low, s, Bits);
        return static_cast<uint64_t>(length) * static_cast<uint64_t>(LowWords(top)) + chain.SumAt(length, low, delta).sum;
    }

    // Of the K of [start, start + length) whose floor moves between b and
    // b + delta, those whose first nine digits are at least v.
    uint64_t NearPast(mpz_srcptr b, mpz_srcptr delta, uint32_t v, K128 start, K128 length, BothSumsStats& stats) const
    {
        Mpz zero;
        if (Part(b, delta, delta, start, length) - Part(b, zero, delta, start, length) == 0)
            return 0;
        if (length == 1) {
            ++stats.nearK;
            return FirstNineAtLeast(first + start, v) ? 1 : 0;
        }
        const K128 half = length / 2;
        return NearPast(b, delta, v, start, half, stats) + NearPast(b, delta, v, start + half, length - half, stats);
    }

    // The sum at the end whose phase reaches v, exactly.
    uint64_t ExactSum(uint32_t v, BothSumsStats& stats) const
    {
        ++stats.exactSums;
        return WithMpMemory(1024, [&] {
            // b = x + 2^Bits - end - D', delta = 2 D'.
            Mpz b, end, d, delta;
            ToMpz(b, phase);
            mpz_setbit(b, Bits);
            EndPhase(end, v, Bits);
            mpz_sub(b, b, end);
            mpz_setbit(d, Bits - static_cast<mp_bitcnt_t>(exactWindowLog2));
            mpz_sub(b, b, d);
            mpz_mul_2exp(delta, d, 1);
            const ExactChain::Sum s = TheAlphaChain().SumAt(n, b, delta);
            if (s.inStep)
                return s.sum;
            return s.sum + NearPast(b, delta, v, 0, n, stats);
        });
    }
};

} // namespace

std::optional<K128> CountFirstBySums128(K128 from, K128 below, unsigned threads, const CountPoll& poll,
                                        const BothSumsTuning& tuning, BothSumsStats* stats)
{
    if (from >= below)
        return K128{0};
    const int fastLog2 = tuning.fastWindowLog2 == 0 ? DefaultFastWindowLog2 : tuning.fastWindowLog2;
    const int exactLog2 = tuning.exactWindowLog2 == 0 ? DefaultExactWindowLog2 : tuning.exactWindowLog2;
    if (fastLog2 < 40 || fastLog2 > DefaultFastWindowLog2 || exactLog2 < 40 || exactLog2 > DefaultExactWindowLog2)
        throw std::invalid_argument("first-nine sums: a window outside its bounds");
    threads = std::max(1u, threads);
    // K below ExactBelow from F(K) itself.
    K128 small = 0;
    for (const uint64_t k : ExactFirstNineHits())
        small += k >= from && k < below ? 1 : 0;
    Run run;
    run.first = std::max(from, K128{ExactBelow});
    if (run.first >= below)
        return small;
    run.n = below - run.first;
    run.exactWindowLog2 = exactLog2;
    // The phase of `first`: (first alpha - log10 sqrt 5) mod 2^320; first
    // log10 phi > log10 sqrt 5 for first >= 1.
    const Constants& c = TheConstants();
    run.phase = Subtract(MultiplyLow(c.alpha, Words<2>{{static_cast<uint64_t>(run.first),
                                                        static_cast<uint64_t>(run.first >> 64)}}),
                         c.offset);
    const W5 x = ShiftRight(run.phase, static_cast<unsigned>(Shift));
    const K128 xUnits = (static_cast<K128>(x.w[1]) << 64) | x.w[0];

    const ArrangementEnds ends = MakeArrangementEnds(threads);
    const size_t count = ends.value.size();
    // D in units (2^-125 of a turn): 2^(125 - fastLog2); each threshold's
    // Turn - end - D.
    const K128 d = K128{1} << (UnitBits - fastLog2);
    std::vector<K128> shifted(2 * count);
    K128 densityUnits = 0; // sum of |I_p|, in units of 2^-128
    for (size_t p = 0; p < count; ++p) {
        const K128 low = ToK128(ends.low[p]), high = ToK128(ends.high[p]);
        densityUnits += high - low;
        shifted[2 * p] = Turn - (low >> (128 - UnitBits)) - d;
        shifted[2 * p + 1] = Turn - (high >> (128 - UnitBits)) - d;
    }
    TheConstants();
    TheAlphaChain();
    run.tables = MakeFastTables(TheAlphaChain(), run.n, 2 * d);
    const size_t most = tuning.pieceLevels < 0 ? SIZE_MAX : static_cast<size_t>(tuning.pieceLevels);
    run.pieces = MakePieceTable(run.tables, MaxPieces, most);

    const uint32_t chunks = static_cast<uint32_t>((count + Chunk - 1) / Chunk);
    std::atomic<uint32_t> next{0}, finished{0};
    std::vector<uint64_t> partial(threads, 0);
    std::vector<BothSumsStats> met(threads);
    const bool done = RunWorkers(
        threads,
        [&](unsigned worker, std::stop_token stop) {
            std::vector<K128> b(2 * Chunk);
            std::vector<SumResult> result(2 * Chunk);
            uint64_t sum = 0;
            for (uint32_t chunk; !stop.stop_requested() && (chunk = next.fetch_add(1)) < chunks;) {
                const size_t begin = size_t{chunk} * 2 * Chunk;
                const size_t size = std::min<size_t>(2 * Chunk, shifted.size() - begin);
                for (size_t k = 0; k < size; ++k)
                    b[k] = xUnits + shifted[begin + k];
                FastSums(run.tables, run.pieces, b.data(), size, result.data());
                for (size_t k = 0; k < size; ++k) {
                    const size_t threshold = begin + k;
                    uint64_t s = result[k].sum;
                    if (!result[k].sure)
                        s = run.ExactSum(ends.value[threshold / 2] + static_cast<uint32_t>(threshold % 2), met[worker]);
                    sum += threshold % 2 == 0 ? s : 0 - s;
                }
                met[worker].fastSums += size;
                finished.fetch_add(1, std::memory_order_relaxed);
            }
            partial[worker] = sum;
        },
        [&] { return !poll || poll(static_cast<double>(finished.load()) / chunks); });
    if (stats != nullptr) {
        for (const BothSumsStats& s : met) {
            stats->fastSums += s.fastSums;
            stats->exactSums += s.exactSums;
            stats->nearK += s.nearK;
        }
    }
    if (!done)
        return std::nullopt;
    uint64_t total = 0;
    for (const uint64_t s : partial)
        total += s;
    // The count is n sum |I_p| within far less than 2^40.
    const auto words = [](K128 v) { return Words<2>{{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}}; };
    const Words<4> product = Multiply(words(run.n), words(densityUnits));
    const K128 expected = (static_cast<K128>(product.w[3]) << 64) | product.w[2];
    const int64_t difference = static_cast<int64_t>(total - static_cast<uint64_t>(expected));
    if (difference > (int64_t{1} << 40) || difference < -(int64_t{1} << 40))
        throw std::logic_error("first-nine sums: the count strays from the density by more than 2^40");
    const K128 sums = difference >= 0 ? expected + static_cast<K128>(difference) : expected - static_cast<K128>(-difference);
    return small + sums;
}

} // namespace torvane::detail
