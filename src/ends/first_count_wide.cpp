// The first nine digits' count below 2^128 by floor sums on (2^320, alpha)
// (the method, the precision and the certificate are in
// first_count_wide.h): the 725,760 ends to 256 bits, the levels' tables of
// the run, the exact levels of every sum in words of their own width, the
// sums they cannot certify taken again by GMP and their K near an end
// decided by MPFR, and the count put together from the sums and the
// density.
#include "first_count_wide.h"

#include "wide_sums.h"

#include "arrangement_ends.h"
#include "both_sums_internal.h"
#include "exact_digits.h"
#include "mp_memory.h"
#include "workers.h"

#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::detail {

using namespace both_sums;

namespace {

constexpr unsigned Bits = 320;              // the chain's modulus 2^Bits
constexpr int DefaultWindowLog2 = 180;      // D' = 2^-180
constexpr uint32_t MaxAbove = 7;            // the most a sum's n lies above the reference's, in the tables
constexpr uint32_t Groups = 342;            // groups of six arrangements a task (two sums each)

using W4 = Words<4>;
using W5 = Words<5>;
using W6 = Words<6>;

// ---------------------------------------------------------------------------
// The ends to 256 bits
// ---------------------------------------------------------------------------

// x * m for a small m, in one more word.
W5 Times(const W4& x, uint64_t m)
{
    W5 r{};
    uint64_t carry = 0;
    for (size_t i = 0; i < 4; ++i) {
        const U128 p = Multiply64(x.w[i], m);
        r.w[i] = p.low + carry;
        carry = p.high + (r.w[i] < carry ? 1u : 0u);
    }
    r.w[4] = carry;
    return r;
}

// floor(x / d), the quotient below 2^256.
W4 Over(const W5& x, uint64_t d)
{
    W4 q{};
    uint64_t rest = x.w[4] % d;
    for (size_t i = 4; i-- > 0;) {
        const Quotient64 step = Divide128By64(rest, x.w[i], d);
        q.w[i] = step.quotient;
        rest = step.remainder;
    }
    return q;
}

W4 Over(const W4& x, uint64_t d)
{
    return Over(W5{{x.w[0], x.w[1], x.w[2], x.w[3], 0}}, d);
}

// floor(x * 2^256) for 0 <= x < 1 held in MPFR, exact a word at a time.
W4 FromMpfr(const mpfr_t x)
{
    mpfr_t scaled, part;
    mpfr_inits2(mpfr_get_prec(x), scaled, part, static_cast<mpfr_ptr>(nullptr));
    mpfr_set(scaled, x, MPFR_RNDN);
    W4 r{};
    for (size_t i = 4; i-- > 0;) {
        mpfr_mul_2ui(scaled, scaled, 64, MPFR_RNDN);
        mpfr_floor(part, scaled);
        r.w[i] = mpfr_get_uj(part, MPFR_RNDN);
        mpfr_sub(scaled, scaled, part, MPFR_RNDN);
    }
    mpfr_clears(scaled, part, static_cast<mpfr_ptr>(nullptr));
    return r;
}

// log10(n / d) 2^256 for d < n, (n + d)^2 < 2^64, n - d < 2^20: (2 / ln 10)
// atanh(z), z = (n - d) / (n + d), by its series, each step truncated:
// within some 40 units of 2^-256 (z < 1/200 here: eight terms or fewer
// a 2^-64 of z^2).
W4 Log10Ratio256(uint64_t n, uint64_t d, const W4& twoOverLn10)
{
    const uint64_t num = n - d, den = n + d;
    const uint64_t num2 = num * num, den2 = den * den;
    W4 term = Over(W5{{0, 0, 0, 0, num}}, den); // z
    W4 sum = term;
    for (uint64_t k = 1;; ++k) {
        term = Over(Times(term, num2), den2);
        const W4 part = Over(term, 2 * k + 1);
        if (part == W4{})
            break;
        sum = Add(sum, part);
    }
    return Slice<4>(Multiply(sum, twoOverLn10), 4);
}

// The thresholds' phases: frac(log10 v) 2^256 for v = p and p + 1 of each
// arrangement p, within 2^-248: MPFR for the three-digit prefixes, made
// once, then the series to the six-digit ones and to the ends, a group of
// six arrangements (one six-digit prefix) at a time as the sums need them.
class EndPhases {
public:
    EndPhases()
    {
        WithMpMemory(384, [&] {
            mpfr_t x;
            mpfr_init2(x, 384);
            mpfr_log_ui(x, 10, MPFR_RNDU);
            mpfr_ui_div(x, 2, x, MPFR_RNDD);
            twoOverLn10_ = FromMpfr(x);
            for (uint32_t p3 = 123; p3 <= 987; ++p3) {
                mpfr_set_ui(x, p3, MPFR_RNDN);
                mpfr_log10(x, x, MPFR_RNDD);
                mpfr_sub_ui(x, x, 2, MPFR_RNDD);
                three_[p3] = FromMpfr(x);
            }
            mpfr_clear(x);
            mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
        });
    }

    // The 12 ends of the six arrangements from values[first] on, which
    // share their six-digit prefix: out[2 i] p's, out[2 i + 1] (p + 1)'s.
    void Group(const uint32_t* values, W4 (&out)[12]) const
    {
        const uint32_t p6 = values[0] / 1000, p3 = p6 / 1000;
        const W4 six = Add(three_[p3], Log10Ratio256(p6, uint64_t{p3} * 1000, twoOverLn10_));
        for (size_t i = 0; i < 6; ++i)
            for (uint32_t up = 0; up < 2; ++up)
                out[2 * i + up] = Add(six, Log10Ratio256(values[i] + up, uint64_t{p6} * 1000, twoOverLn10_));
    }

private:
    W4 twoOverLn10_{};
    W4 three_[1000]{};
};

// ---------------------------------------------------------------------------
// The exact levels
// ---------------------------------------------------------------------------

// n (n - 1) / 2 mod 2^64 for n < 2^128.
constexpr uint64_t Triangle(K128 n)
{
    return static_cast<uint64_t>(n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
}

// mpz z (< 2^384) as words.
W6 WordsOf(mpz_srcptr z)
{
    if (mpz_sizeinbase(z, 2) > 384)
        throw std::logic_error("first-nine sums: a level's value past its words");
    W6 r{};
    size_t count = 0;
    mpz_export(r.w, &count, -1, sizeof(uint64_t), 0, 0, z);
    return r;
}

// The value's words from the top two as a double, for estimates.
template <size_t N>
inline double TopOf(const W6& x)
{
    return static_cast<double>(x.w[N - 1]) * 0x1p64 + static_cast<double>(x.w[N - 2]);
}

// A level i >= 1: sums whose n here is N_i + d, their values in its words
// (N of them).
struct Level {
    size_t words;               // 3 to 6
    W6 m, mLess;                // m_i; m_i - 2D' (a remainder is in step below it)
    W6 above[MaxAbove + 1];     // (a_i N_i mod m_i) + a_i d
    uint64_t tq[MaxAbove + 1];  // Triangle(N_i + d) q_i mod 2^64
    uint64_t nd[MaxAbove + 1];  // N_i + d mod 2^64
    uint32_t tMax, uMax;        // q_i; the largest quotient of y the multiples hold
    bool nextZero;              // N_(i+1) = 0
    double inverse;             // 1 / m's top two words as its word count reads them
    std::vector<W6> multiple;   // k m_i, k <= uMax + 1
};

struct Tables {
    W5 rest0{};      // alpha n mod 2^320
    K128 n1 = 0;     // floor(alpha n / 2^320)
    uint64_t n = 0;  // n mod 2^64
    W5 topLess{};    // 2^320 - 2D'
    std::vector<Level> levels;
};

Tables MakeTables(K128 n, int windowLog2)
{
    const ExactChain& chain = TheAlphaChain();
    Tables tables;
    tables.n = static_cast<uint64_t>(n);
    WithMpMemory(2048, [&] {
        Mpz nz, y, reference, rest, value, delta, limit, top;
        ToMpz(nz, n);
        mpz_mul(y, chain.A(0), nz);
        mpz_fdiv_q_2exp(reference, y, Bits);
        tables.n1 = LowWords(reference);
        mpz_fdiv_r_2exp(rest, y, Bits);
        tables.rest0 = Slice<5>(WordsOf(rest), 0);
        mpz_setbit(delta, Bits + 1 - static_cast<mp_bitcnt_t>(windowLog2)); // 2D'
        mpz_setbit(top, Bits);
        mpz_sub(top, top, delta);
        tables.topLess = Slice<5>(WordsOf(top), 0);
        size_t zeroLevels = 0;
        for (size_t i = 1; i < chain.Levels(); ++i) {
            if (mpz_sgn(reference.z) == 0 && ++zeroLevels > 24)
                break;
            if (mpz_cmp_ui(chain.Q(i), 1u << 20) > 0)
                break; // a partial quotient too large for the multiples: the sums past it are not sure
            Level level{};
            level.m = WordsOf(chain.M(i));
            mpz_sub(limit, chain.M(i), delta);
            level.mLess = mpz_sgn(limit.z) > 0 ? WordsOf(limit) : W6{};
            const K128 reference128 = LowWords(reference);
            level.tMax = static_cast<uint32_t>(mpz_get_ui(chain.Q(i)));
            level.uMax = level.tMax + MaxAbove + 1;
            for (uint32_t d = 0; d <= MaxAbove; ++d) {
                level.tq[d] = Triangle(reference128 + d) * level.tMax;
                level.nd[d] = static_cast<uint64_t>(reference128 + d);
            }
            mpz_mul(y, chain.A(i), reference);
            mpz_fdiv_qr(reference, rest, y, chain.M(i));
            for (uint32_t d = 0; d <= MaxAbove; ++d) {
                mpz_mul_ui(value, chain.A(i), d);
                mpz_add(value, value, rest);
                level.above[d] = WordsOf(value);
            }
            level.nextZero = mpz_sgn(reference.z) == 0;
            for (uint64_t k = 0; k <= uint64_t{level.uMax} + 1; ++k) {
                mpz_mul_ui(value, chain.M(i), static_cast<unsigned long>(k));
                level.multiple.push_back(WordsOf(value));
            }
            // Every value the level meets lies below m_(i-1) + above[MaxAbove]
            // and the largest multiple: its words.
            mpz_add(value, chain.M(i - 1), chain.M(i)); // at least m_(i-1) + a_i
            mpz_mul_ui(limit, chain.M(i), MaxAbove + 1);
            mpz_add(value, value, limit);
            mpz_mul_ui(limit, chain.M(i), uint64_t{level.uMax} + 2);
            if (mpz_cmp(limit, value) > 0)
                mpz_set(value, limit);
            level.words = std::max<size_t>(3, (mpz_sizeinbase(value, 2) + 63) / 64);
            if (level.words > 6)
                throw std::logic_error("first-nine sums: a level past six words");
            const size_t w = level.words;
            level.inverse = 1.0 / (static_cast<double>(level.m.w[w - 1]) * 0x1p64 + static_cast<double>(level.m.w[w - 2]));
            tables.levels.push_back(std::move(level));
        }
    });
    return tables;
}

template <size_t N>
inline bool LessWords(const W6& a, const W6& b)
{
    for (size_t i = N; i-- > 0;)
        if (a.w[i] != b.w[i])
            return a.w[i] < b.w[i];
    return false;
}

template <size_t N>
inline W6 AddWords(const W6& a, const W6& b)
{
    W6 r{};
    uint64_t c = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t s = a.w[i] + c;
        const uint64_t c1 = s < c ? 1u : 0u;
        r.w[i] = s + b.w[i];
        c = c1 + (r.w[i] < s ? 1u : 0u);
    }
    return r;
}

template <size_t N>
inline W6 SubtractWords(const W6& a, const W6& b)
{
    W6 r{};
    uint64_t c = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t d = a.w[i] - b.w[i];
        const uint64_t c1 = a.w[i] < b.w[i] ? 1u : 0u;
        r.w[i] = d - c;
        c = c1 + (d < c ? 1u : 0u);
    }
    return r;
}

// floor(x / m_i), at most `most`: an estimate from the top words, a little
// low, made exact by the multiples.
template <size_t N>
inline uint32_t QuotientOf(const Level& level, const W6& x, uint32_t most)
{
    const double estimate = TopOf<N>(x) * level.inverse * (1 - 0x1p-40);
    uint32_t t = estimate < static_cast<double>(most) ? static_cast<uint32_t>(estimate) : most;
    while (t > 0 && LessWords<N>(x, level.multiple[t]))
        --t;
    while (t < most && !LessWords<N>(x, level.multiple[t + 1]))
        ++t;
    return t;
}

struct Sum {
    uint64_t sum;
    bool sure;
};

// One level of a sum: as ExactChain::SumAt's, from the tables.
template <size_t N>
inline void RunLevel(const Level& level, W6& rest, uint32_t& d, uint64_t& sum, bool& sure, bool& done)
{
    const W6 y = AddWords<N>(rest, level.above[d]);
    const uint32_t t = QuotientOf<N>(level, rest, level.tMax);
    const uint32_t u = QuotientOf<N>(level, y, level.uMax);
    const W6 r = SubtractWords<N>(rest, level.multiple[t]);
    const W6 z = SubtractWords<N>(y, level.multiple[u]);
    sum += level.tq[d] + level.nd[d] * t;
    const uint32_t step = u - t;
    sure = sure && LessWords<N>(r, level.mLess) && LessWords<N>(z, level.mLess) && step <= MaxAbove;
    rest = z;
    d = std::min(step, MaxAbove);
    done = level.nextZero && step == 0;
}

// The sum at b = bTop 2^320 + bLow: exact, and sure when every remainder
// lies 2D' inside its modulus (the sum at b + 2D' is the same).
Sum SumOf(const Tables& tables, const W5& bLow, uint64_t bTop)
{
    uint64_t sum = tables.n * bTop;
    uint64_t carry = 0;
    const W5 r = Add(tables.rest0, bLow, &carry);
    bool sure = Less(bLow, tables.topLess) && Less(r, tables.topLess);
    W6 rest{{r.w[0], r.w[1], r.w[2], r.w[3], r.w[4], 0}};
    uint32_t d = static_cast<uint32_t>(carry);
    bool done = tables.n1 + d == 0;
    for (const Level& level : tables.levels) {
        if (done)
            break;
        switch (level.words) {
        case 6:
            RunLevel<6>(level, rest, d, sum, sure, done);
            break;
        case 5:
            RunLevel<5>(level, rest, d, sum, sure, done);
            break;
        case 4:
            RunLevel<4>(level, rest, d, sum, sure, done);
            break;
        default:
            RunLevel<3>(level, rest, d, sum, sure, done);
            break;
        }
    }
    return {sum, sure && done};
}

// ---------------------------------------------------------------------------
// The sums the levels cannot certify
// ---------------------------------------------------------------------------

void ToMpz(mpz_t z, const W5& v)
{
    mpz_import(z, 5, -1, sizeof(uint64_t), 0, 0, v.w);
}

struct Run {
    K128 first = 0; // the K of i = 0
    K128 n = 0;
    W5 phase{};     // of `first`, in units of 2^-320
    int windowLog2 = DefaultWindowLog2;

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

    // The sum at the end whose phase reaches v, by GMP, the end from MPFR.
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
            mpz_setbit(d, Bits - static_cast<mp_bitcnt_t>(windowLog2));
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
    const int windowLog2 = tuning.exactWindowLog2 == 0 ? DefaultWindowLog2 : tuning.exactWindowLog2;
    if (windowLog2 < 40 || windowLog2 > DefaultWindowLog2)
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
    run.windowLog2 = windowLog2;
    // The phase of `first`: (first alpha - log10 sqrt 5) mod 2^320; first
    // log10 phi > log10 sqrt 5 for first >= 1.
    const Constants& c = TheConstants();
    run.phase = Subtract(MultiplyLow(c.alpha, Words<2>{{static_cast<uint64_t>(run.first),
                                                        static_cast<uint64_t>(run.first >> 64)}}),
                         c.offset);

    const std::vector<uint32_t> values = ArrangementValues(threads);
    const EndPhases endPhases;
    TheAlphaChain();
    const Tables tables = MakeTables(run.n, windowLog2);
    // b = x + 2^320 - end - D' for each threshold: x - D' once, then each
    // end's 2^320 - end (its 256 bits moved up a word).
    W5 d{};
    d.w[(Bits - windowLog2) / 64] = uint64_t{1} << ((Bits - windowLog2) % 64);
    uint64_t borrow = 0;
    const W5 xLessD = Subtract(run.phase, d, &borrow); // carried into the top bit below

    const uint32_t groups = static_cast<uint32_t>(values.size() / 6);
    const uint32_t chunks = (groups + Groups - 1) / Groups;
    std::atomic<uint32_t> next{0}, finished{0};
    std::vector<uint64_t> partial(threads, 0);
    std::vector<K128> density(threads, 0); // sum of |I_p| in units of 2^-128, from the ends' top words
    std::vector<BothSumsStats> met(threads);
    const bool done = RunWorkers(
        threads,
        [&](unsigned worker, std::stop_token stop) {
            uint64_t sum = 0;
            K128 covered = 0;
            W4 ends[12];
            for (uint32_t chunk; !stop.stop_requested() && (chunk = next.fetch_add(1)) < chunks;) {
                const uint32_t end = std::min(groups, (chunk + 1) * Groups);
                for (uint32_t group = chunk * Groups; group < end; ++group) {
                    endPhases.Group(values.data() + 6 * size_t{group}, ends);
                    for (size_t e = 0; e < 12; ++e) {
                        // 2^320 - end: the end's words a word up, negated.
                        const W4& phase = ends[e];
                        const W5 minusEnd = Subtract(W5{}, W5{{0, phase.w[0], phase.w[1], phase.w[2], phase.w[3]}});
                        uint64_t carry = 0;
                        const W5 bLow = Add(xLessD, minusEnd, &carry);
                        // b = bLow + (carry - borrow) 2^320, at least 0
                        // (every end lies below 1).
                        Sum s = SumOf(tables, bLow, carry - borrow);
                        const size_t threshold = 12 * size_t{group} + e;
                        if (!s.sure)
                            s.sum = run.ExactSum(values[threshold / 2] + static_cast<uint32_t>(threshold % 2), met[worker]);
                        sum += e % 2 == 0 ? s.sum : 0 - s.sum;
                        const K128 top = (static_cast<K128>(phase.w[3]) << 64) | phase.w[2];
                        covered = e % 2 == 0 ? covered - top : covered + top;
                    }
                }
                met[worker].fastSums += 12 * size_t{end - chunk * Groups};
                finished.fetch_add(1, std::memory_order_relaxed);
            }
            partial[worker] = sum;
            density[worker] = covered;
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
    K128 densityUnits = 0; // units of 2^-128
    for (unsigned t = 0; t < threads; ++t) {
        total += partial[t];
        densityUnits += density[t];
    }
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

std::optional<uint128> CountFirstBySumsWide(uint128 from, uint128 below, unsigned threads, const CountPoll& poll)
{
    return CountFirstBySums128(from, below, threads, poll);
}

} // namespace torvane::detail
