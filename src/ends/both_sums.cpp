// The both-ends count by classes and floor sums (the method, the precision
// and the certificate are in both_sums.h): the fast sums' tables and levels,
// each class's count put together from its sums and its two ends, and the
// classes spread over threads.
#include "both_sums.h"

#include "arrangement_ends.h"
#include "both_sums_internal.h"
#include "mp_memory.h"
#include "period_list.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::detail {

using namespace both_sums;

namespace {

constexpr int UnitShift = 131;                        // a unit is 2^131 of the 256-bit values: 2^-125 of a turn
constexpr int UnitBits = 256 - UnitShift;             // a turn is 2^125 units
constexpr K128 Turn = K128{1} << UnitBits;
constexpr uint32_t MaxAbove = 7;                      // the most each sum's n may lie above N_i
constexpr K128 Slack = 256;                           // units: the fast values' error, 2 a level, for < 128 levels
constexpr size_t MaxLevels = 127;
constexpr uint64_t MaxQuotient = uint64_t{1} << 20;   // the levels' tables stop at a larger partial quotient
constexpr int DefaultFastWindowLog2 = 118;            // D = 2^-118
constexpr int DefaultExactWindowLog2 = 150;           // D' = 2^-150
constexpr int DirectMarginLog2 = 108;                 // K by K: MPFR within 2^-108 of an end

int BitsOf(K128 x)
{
    int bits = 0;
    for (; x != 0; x >>= 1)
        ++bits;
    return bits;
}

K128 ToK128(const W128& x)
{
    return (static_cast<K128>(x.high) << 64) | x.low;
}

// n (n - 1) / 2 mod 2^64 for n < 2^128.
constexpr uint64_t Triangle(K128 n)
{
    return static_cast<uint64_t>(n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
}

// floor(z / 2^UnitShift) for 0 <= z < 2^(UnitShift + 128).
K128 UnitsOf(mpz_srcptr z)
{
    Mpz shifted;
    mpz_fdiv_q_2exp(shifted, z, UnitShift);
    if (mpz_sizeinbase(shifted, 2) > 128)
        throw std::logic_error("both-ends sums: a level's value past its units");
    return LowWords(shifted);
}

// One level i >= 1 of the fast sums, for sums whose n here is N_i + d, its
// values in 128-bit words or, where they all lie below 2^62 (the deeper
// half of the levels for the whole range), in 64-bit ones.
template <typename Word>
struct LevelOf {
    Word m;                      // m_i in units
    Word low, span;              // a remainder r is sure when r - low < span
    Word above[MaxAbove + 1];    // (a_i N_i mod m_i) + a_i d, in units
    uint64_t tq[MaxAbove + 1];   // Triangle(N_i + d) q_i mod 2^64
    uint64_t n[MaxAbove + 1];    // N_i + d mod 2^64
    uint64_t reciprocal;         // quotients by m: (x >> shift) * reciprocal >> (64 + scale)
    int shift = 0;
    int scale = 0;
    uint32_t tMax = 0;           // q_i: the largest quotient of a remainder from the level above
    uint32_t uMax = 0;           // the largest quotient of the level's y the tables hold
    bool nextZero = false;       // N_(i+1) = 0: a sum whose next d is 0 is done
    const Word* multiple = nullptr; // floor(k m_i / unit), k <= uMax + 1
};
using FastLevel = LevelOf<K128>;
using FastLevel64 = LevelOf<uint64_t>;

struct FastTables {
    uint64_t n = 0;      // the run's n mod 2^64
    K128 n1 = 0;         // N_1 = floor(beta n / 2^256) (not reduced)
    K128 rest0 = 0;      // beta n mod 2^256, in units
    K128 windowUnits = 0; // 2D in units
    std::vector<FastLevel> levels;     // levels[0] unused, then the 128-bit ones
    std::vector<FastLevel64> levels64; // the levels after them
    std::vector<K128> multiples;
    std::vector<uint64_t> multiples64;
};

FastTables MakeFastTables(K128 n, K128 windowUnits)
{
    const ExactChain& chain = TheExactChain();
    FastTables tables;
    tables.n = static_cast<uint64_t>(n);
    tables.windowUnits = windowUnits;
    tables.levels.resize(1);
    std::vector<size_t> offsets(1, 0);
    WithMpMemory(1024, [&] {
        Mpz nz, y, reference, rest, value, delta, limit;
        ToMpz(nz, n);
        mpz_mul(y, chain.A(0), nz);
        mpz_fdiv_q_2exp(reference, y, 256);
        tables.n1 = LowWords(reference);
        mpz_fdiv_r_2exp(rest, y, 256);
        tables.rest0 = UnitsOf(rest);
        ToMpz(delta, windowUnits);
        mpz_mul_2exp(delta, delta, UnitShift);
        size_t zeroLevels = 0;
        for (size_t i = 1; i < chain.Levels() && tables.levels.size() <= MaxLevels; ++i) {
            if (mpz_sgn(reference.z) == 0 && ++zeroLevels > 24)
                break;
            if (mpz_cmp_ui(chain.Q(i), MaxQuotient) > 0)
                break;
            FastLevel level{};
            level.m = UnitsOf(chain.M(i));
            if (BitsOf(level.m) < 16)
                break; // no sum of n < 2^128 comes this far
            const K128 reference128 = LowWords(reference);
            level.tMax = static_cast<uint32_t>(mpz_get_ui(chain.Q(i)));
            level.uMax = level.tMax + MaxAbove + 1;
            for (uint32_t d = 0; d <= MaxAbove; ++d) {
                level.tq[d] = Triangle(reference128 + d) * level.tMax;
                level.n[d] = static_cast<uint64_t>(reference128 + d);
            }
            // R = a N mod m, and N_(i+1) = floor(a N / m).
            mpz_mul(y, chain.A(i), reference);
            mpz_fdiv_qr(reference, rest, y, chain.M(i));
            for (uint32_t d = 0; d <= MaxAbove; ++d) {
                mpz_mul_ui(value, chain.A(i), d);
                mpz_add(value, value, rest);
                level.above[d] = UnitsOf(value);
            }
            level.nextZero = mpz_sgn(reference.z) == 0;
            // Slack <= r < (m - 2D) / unit - Slack leaves the exact remainder
            // in [0, m - 2D).
            mpz_sub(limit, chain.M(i), delta);
            const K128 top = mpz_sgn(limit.z) > 0 ? UnitsOf(limit) : 0;
            level.low = Slack;
            level.span = top > 2 * Slack ? top - 2 * Slack : 0;
            // Quotients of values below (uMax + 2) m from 62 of their bits.
            const int maxBits = BitsOf(level.m) + BitsOf(K128{level.uMax} + 2);
            level.shift = std::max(0, maxBits - 62);
            const uint64_t mTop = static_cast<uint64_t>(level.m >> level.shift);
            level.scale = BitsOf(mTop) - 1;
            // Rounded down twice (the value's bits, and the reciprocal of
            // one more than m's), the estimate is never above the quotient.
            level.reciprocal = static_cast<uint64_t>((K128{1} << (64 + level.scale)) / (K128{mTop} + 1));
            offsets.push_back(tables.multiples.size());
            for (uint64_t k = 0; k <= uint64_t{level.uMax} + 1; ++k) {
                mpz_mul_ui(value, chain.M(i), static_cast<unsigned long>(k));
                tables.multiples.push_back(UnitsOf(value));
            }
            tables.levels.push_back(level);
        }
    });
    // The levels from `split` on take 64-bit words: every value they meet
    // (a remainder of the level above, y, the multiples) lies below 2^62.
    constexpr K128 Small = K128{1} << 62;
    size_t split = tables.levels.size();
    while (split > 1) {
        const FastLevel& level = tables.levels[split - 1];
        const K128 entering = split - 1 == 1 ? Turn : tables.levels[split - 2].m; // x below this
        const bool small = tables.multiples[offsets[split - 1] + level.uMax + 1] < Small &&
                           level.above[MaxAbove] < Small && entering < Small;
        if (!small)
            break;
        --split;
    }
    std::vector<size_t> offsets64;
    for (size_t i = split; i < tables.levels.size(); ++i) {
        const FastLevel& wide = tables.levels[i];
        FastLevel64 level{};
        level.m = static_cast<uint64_t>(wide.m);
        level.low = static_cast<uint64_t>(wide.low);
        level.span = static_cast<uint64_t>(wide.span);
        for (uint32_t d = 0; d <= MaxAbove; ++d) {
            level.above[d] = static_cast<uint64_t>(wide.above[d]);
            level.tq[d] = wide.tq[d];
            level.n[d] = wide.n[d];
        }
        level.reciprocal = wide.reciprocal;
        level.shift = wide.shift;
        level.scale = wide.scale;
        level.tMax = wide.tMax;
        level.uMax = wide.uMax;
        level.nextZero = wide.nextZero;
        offsets64.push_back(tables.multiples64.size());
        for (uint64_t k = 0; k <= uint64_t{level.uMax} + 1; ++k)
            tables.multiples64.push_back(static_cast<uint64_t>(tables.multiples[offsets[i] + k]));
        tables.levels64.push_back(level);
    }
    tables.levels.resize(split);
    for (size_t i = 1; i < tables.levels.size(); ++i)
        tables.levels[i].multiple = tables.multiples.data() + offsets[i];
    for (size_t i = 0; i < tables.levels64.size(); ++i)
        tables.levels64[i].multiple = tables.multiples64.data() + offsets64[i];
    return tables;
}

// floor(x / m) for the level, at most `most`, from the estimate and the
// multiples: multiple[t] <= x < multiple[t + 1] unless t is `most`. The
// estimate e is at most that: e m / unit < e (m_top + 1) 2^shift <=
// floor(x / 2^shift) 2^shift <= x, so multiple[e] <= x.
template <typename Word>
inline uint64_t QuotientOf(const LevelOf<Word>& level, Word x, uint64_t most)
{
    const uint64_t top = static_cast<uint64_t>(x >> level.shift);
    uint64_t t = std::min<uint64_t>(Multiply64(top, level.reciprocal).high >> level.scale, most);
    while (t < most && x >= level.multiple[t + 1]) [[unlikely]]
        ++t;
    return t;
}

struct SumResult {
    uint64_t sum;
    bool sure;
};

constexpr size_t Lanes = 4;

// The state of Lanes sums at once, level by level: each level's steps wait
// on the one before, and the lanes fill those waits with each other's work.
// The remainders are kept as two words (a 128-bit value stored as two words
// and read back as one stalls the read).
struct LaneState {
    uint64_t sum[Lanes], restLow[Lanes], restHigh[Lanes];
    uint32_t d[Lanes];
    bool sure[Lanes], done[Lanes];
};

inline K128 RestOf(const LaneState& s, size_t k, K128)
{
    return (static_cast<K128>(s.restHigh[k]) << 64) | s.restLow[k];
}

inline uint64_t RestOf(const LaneState& s, size_t k, uint64_t)
{
    return s.restLow[k];
}

// The levels [begin, end) for every lane not done; false when none is left.
template <typename Word>
bool RunLevels(const LevelOf<Word>* begin, const LevelOf<Word>* end, LaneState& s)
{
    size_t active = Lanes;
    for (const LevelOf<Word>* level = begin; level != end && active != 0; ++level) {
        active = 0;
        for (size_t k = 0; k < Lanes; ++k) {
            if (s.done[k])
                continue;
            const uint32_t dk = s.d[k];
            const Word x = RestOf(s, k, Word{});
            const Word y = x + level->above[dk];
            const uint64_t t = QuotientOf(*level, x, level->tMax);
            const uint64_t u = QuotientOf(*level, y, level->uMax);
            const Word r = x - level->multiple[t];
            const Word z = y - level->multiple[u];
            s.sum[k] += level->tq[dk] + level->n[dk] * t;
            const uint64_t next = u - t;
            s.sure[k] = s.sure[k] && r - level->low < level->span && z - level->low < level->span && next <= MaxAbove;
            s.restLow[k] = static_cast<uint64_t>(z);
            s.restHigh[k] = static_cast<uint64_t>(static_cast<K128>(z) >> 64);
            s.d[k] = static_cast<uint32_t>(std::min<uint64_t>(next, MaxAbove));
            s.done[k] = level->nextZero && next == 0;
            active += s.done[k] ? 0 : 1;
        }
    }
    return active != 0;
}

// The sums at b[k] (units, b < 2 Turn) for k < count, Lanes at a time.
void FastSums(const FastTables& tables, const K128* b, size_t count, SumResult* out)
{
    const K128 turnLessWindow = Turn - tables.windowUnits - 1;
    for (size_t first = 0; first < count; first += Lanes) {
        const size_t lanes = std::min(Lanes, count - first);
        LaneState s{};
        for (size_t k = 0; k < Lanes; ++k) {
            if (k >= lanes) {
                s.done[k] = true;
                continue;
            }
            const K128 bk = b[first + k];
            const uint64_t top = static_cast<uint64_t>(bk >> UnitBits);
            const K128 low = bk & (Turn - 1);
            s.sum[k] = tables.n * top;
            K128 r = tables.rest0 + low;
            const uint32_t carry = static_cast<uint32_t>(r >> UnitBits);
            r &= Turn - 1;
            s.sure[k] = low < turnLessWindow && r < turnLessWindow;
            s.restLow[k] = static_cast<uint64_t>(r);
            s.restHigh[k] = static_cast<uint64_t>(r >> 64);
            s.d[k] = carry;
            s.done[k] = tables.n1 + carry == 0;
        }
        if (RunLevels(tables.levels.data() + 1, tables.levels.data() + tables.levels.size(), s)) {
            // A remainder past 64 bits here is off its level's bounds (and
            // so not sure): it goes no further.
            for (size_t k = 0; k < Lanes; ++k)
                if (s.restHigh[k] != 0 && !s.done[k]) {
                    s.sure[k] = false;
                    s.done[k] = true;
                }
            RunLevels(tables.levels64.data(), tables.levels64.data() + tables.levels64.size(), s);
        }
        // A sum the tables did not see to its end is not sure.
        for (size_t k = 0; k < lanes; ++k)
            out[first + k] = {s.sum[k], s.sure[k] && s.done[k]};
    }
}

} // namespace

struct BothEndsSums::Impl {
    K128 from = 0, below = 0;
    K128 jA = 0, jB = 0, n = 0;
    uint32_t fromRest = 0, belowRest = 0; // from mod T, below mod T
    BothSumsTuning tuning;
    int64_t directBlocks = 0;
    const std::vector<uint32_t>* offsets = nullptr;
    ArrangementEnds ends;
    std::vector<K128> lows, highs;   // the ends as 128-bit fractions
    std::vector<K128> shifted;       // per threshold 2p, 2p + 1: Turn - end - D, in units
    K128 windowUnits = 0;            // 2D
    K128 densityUnits = 0;           // sum of |I_p|, in units of 2^-128
    int exactWindowLog2 = DefaultExactWindowLog2;
    FastTables tables;

    bool IsArrangement(uint32_t v) const { return std::binary_search(ends.value.begin(), ends.value.end(), v); }
    bool Hit(uint32_t r, K128 j, BothSumsStats& stats) const;
    uint64_t NearPast(uint32_t r, mpz_srcptr b, mpz_srcptr delta, uint32_t v, K128 first, K128 length,
                      BothSumsStats& stats) const;
    uint64_t ExactSum(uint32_t r, const W4& phase, uint32_t v, BothSumsStats& stats) const;
    K128 Sums(uint32_t r, BothSumsStats& stats) const;
    K128 CountClass(uint32_t index, BothSumsStats& stats) const;
};

bool BothEndsSums::Impl::Hit(uint32_t r, K128 j, BothSumsStats& stats) const
{
    ++stats.directK;
    const W4 phase = PhaseOf(r, j);
    const K128 w = (static_cast<K128>(phase.w[3]) << 64) | phase.w[2];
    const size_t above = static_cast<size_t>(std::upper_bound(lows.begin(), lows.end(), w) - lows.begin());
    const K128 margin = K128{1} << (128 - DirectMarginLog2);
    const auto near = [&](K128 end) { return (w > end ? w - end : end - w) < margin; };
    bool unsure = above < lows.size() && near(lows[above]);
    if (above > 0)
        unsure = unsure || near(lows[above - 1]) || near(highs[above - 1]);
    if (unsure) {
        ++stats.mpfrK;
        return IsArrangement(FirstNineOf(static_cast<K128>(r) + j * Period));
    }
    return above > 0 && w < highs[above - 1];
}

uint64_t BothEndsSums::Impl::NearPast(uint32_t r, mpz_srcptr b, mpz_srcptr delta, uint32_t v, K128 first,
                                      K128 length, BothSumsStats& stats) const
{
    const ExactChain& chain = TheExactChain();
    // sum over i in [first, first + length) of floor((i beta + b + extra) / 2^256).
    const auto part = [&](mpz_srcptr extra) {
        Mpz start, top, low, fz;
        ToMpz(fz, first);
        mpz_mul(start, chain.A(0), fz);
        mpz_add(start, start, b);
        mpz_add(start, start, extra);
        mpz_fdiv_q_2exp(top, start, 256);
        mpz_fdiv_r_2exp(low, start, 256);
        return static_cast<uint64_t>(length) * static_cast<uint64_t>(LowWords(top)) +
               chain.SumAt(length, low, delta).sum;
    };
    Mpz zero;
    if (part(delta) - part(zero) == 0)
        return 0;
    if (length == 1) {
        ++stats.nearK;
        return FirstNineAtLeast(static_cast<K128>(r) + (jA + first) * Period, v) ? 1 : 0;
    }
    const K128 half = length / 2;
    return NearPast(r, b, delta, v, first, half, stats) + NearPast(r, b, delta, v, first + half, length - half, stats);
}

uint64_t BothEndsSums::Impl::ExactSum(uint32_t r, const W4& phase, uint32_t v, BothSumsStats& stats) const
{
    ++stats.exactSums;
    return WithMpMemory(1024, [&] {
        // b = x + 2^256 - end - D', delta = 2 D'.
        Mpz b, end, d, delta;
        ToMpz(b, phase);
        mpz_setbit(b, 256);
        EndPhase(end, v);
        mpz_sub(b, b, end);
        mpz_setbit(d, 256 - static_cast<mp_bitcnt_t>(exactWindowLog2));
        mpz_sub(b, b, d);
        mpz_mul_2exp(delta, d, 1);
        const ExactChain::Sum s = TheExactChain().SumAt(n, b, delta);
        if (s.inStep)
            return s.sum;
        return s.sum + NearPast(r, b, delta, v, 0, n, stats);
    });
}

K128 BothEndsSums::Impl::Sums(uint32_t r, BothSumsStats& stats) const
{
    const W4 phase = PhaseOf(r, jA);
    const Words<4> x = ShiftRight(phase, UnitShift);
    const K128 xUnits = (static_cast<K128>(x.w[1]) << 64) | x.w[0];
    constexpr size_t Chunk = 2048;
    K128 b[Chunk];
    SumResult result[Chunk];
    uint64_t count = 0;
    for (size_t begin = 0; begin < shifted.size(); begin += Chunk) {
        const size_t size = std::min(Chunk, shifted.size() - begin);
        for (size_t k = 0; k < size; ++k)
            b[k] = xUnits + shifted[begin + k];
        FastSums(tables, b, size, result);
        for (size_t k = 0; k < size; ++k) {
            const size_t threshold = begin + k;
            uint64_t sum = result[k].sum;
            if (!result[k].sure)
                sum = ExactSum(r, phase, ends.value[threshold / 2] + static_cast<uint32_t>(threshold % 2), stats);
            count += threshold % 2 == 0 ? sum : 0 - sum;
        }
    }
    stats.fastSums += shifted.size();
    // The count is n sum |I_p| within far less than 2^40.
    const auto words = [](K128 v) { return Words<2>{{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}}; };
    const Words<4> product = Multiply(words(n), words(densityUnits));
    const K128 expected = (static_cast<K128>(product.w[3]) << 64) | product.w[2];
    const int64_t difference = static_cast<int64_t>(count - static_cast<uint64_t>(expected));
    if (difference > (int64_t{1} << 40) || difference < -(int64_t{1} << 40))
        throw std::logic_error("both-ends sums: the class of offset " + std::to_string(r) +
                               " strays from the density by more than 2^40");
    return difference >= 0 ? expected + static_cast<K128>(difference) : expected - static_cast<K128>(-difference);
}

K128 BothEndsSums::Impl::CountClass(uint32_t index, BothSumsStats& stats) const
{
    const uint32_t r = (*offsets)[index];
    const bool lowEdge = r < fromRest, highEdge = r < belowRest;
    ++stats.classes;
    if (n <= static_cast<K128>(directBlocks)) {
        K128 count = 0;
        for (K128 j = jA + (lowEdge ? 1 : 0); j < jB + (highEdge ? 1 : 0); ++j)
            count += Hit(r, j, stats) ? 1 : 0;
        return count;
    }
    K128 count = Sums(r, stats);
    if (lowEdge && Hit(r, jA, stats))
        --count;
    if (highEdge && Hit(r, jB, stats))
        ++count;
    return count;
}

BothEndsSums::BothEndsSums(K128 from, K128 below, unsigned threads, const BothSumsTuning& tuning)
{
    if (from < 1 || from > below)
        throw std::invalid_argument("both-ends sums: the range must have 1 <= from <= below");
    const int fastLog2 = tuning.fastWindowLog2 == 0 ? DefaultFastWindowLog2 : tuning.fastWindowLog2;
    const int exactLog2 = tuning.exactWindowLog2 == 0 ? DefaultExactWindowLog2 : tuning.exactWindowLog2;
    if (fastLog2 < 40 || fastLog2 > DefaultFastWindowLog2 || exactLog2 < 40 || exactLog2 > DefaultExactWindowLog2)
        throw std::invalid_argument("both-ends sums: a window outside its bounds");
    auto impl = std::make_unique<Impl>();
    impl->from = from;
    impl->below = below;
    impl->jA = from / Period;
    impl->jB = below / Period;
    impl->n = impl->jB - impl->jA;
    impl->fromRest = static_cast<uint32_t>(from % Period);
    impl->belowRest = static_cast<uint32_t>(below % Period);
    impl->tuning = tuning;
    impl->directBlocks = tuning.directBlocks < 0 ? DefaultDirectBlocks : tuning.directBlocks;
    impl->exactWindowLog2 = exactLog2;
    impl->offsets = &ThePeriodOffsets();
    impl->ends = MakeArrangementEnds(std::max(1u, threads));
    const size_t count = impl->ends.value.size();
    impl->lows.resize(count);
    impl->highs.resize(count);
    impl->shifted.resize(2 * count);
    // D in units (2^-125 of a turn): 2^(125 - fastLog2).
    const K128 d = K128{1} << (UnitBits - fastLog2);
    impl->windowUnits = 2 * d;
    for (size_t p = 0; p < count; ++p) {
        impl->lows[p] = ToK128(impl->ends.low[p]);
        impl->highs[p] = ToK128(impl->ends.high[p]);
        impl->densityUnits += impl->highs[p] - impl->lows[p];
        // The ends lie in [0.09, 0.995]: Turn - end - D is positive.
        impl->shifted[2 * p] = Turn - (impl->lows[p] >> (128 - UnitBits)) - d;
        impl->shifted[2 * p + 1] = Turn - (impl->highs[p] >> (128 - UnitBits)) - d;
    }
    TheConstants();
    TheExactChain();
    if (impl->n > static_cast<K128>(impl->directBlocks))
        impl->tables = MakeFastTables(impl->n, impl->windowUnits);
    impl_ = std::move(impl);
}

BothEndsSums::~BothEndsSums() = default;

K128 BothEndsSums::Blocks() const
{
    return impl_->n;
}

BothEndsSums::Progress BothEndsSums::Count(uint32_t first, uint32_t end, unsigned threads,
                                           const std::function<bool(uint32_t reached)>& poll,
                                           BothSumsStats* stats) const
{
    if (first > end || end > Classes)
        throw std::invalid_argument("both-ends sums: classes [" + std::to_string(first) + ", " + std::to_string(end) +
                                    ") outside [0, " + std::to_string(Classes) + ")");
    const uint32_t size = end - first;
    threads = std::max(1u, std::min(threads, std::max(1u, size)));
    std::vector<K128> counts(size, 0);
    std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[size == 0 ? 1 : size]);
    for (uint32_t i = 0; i < size; ++i)
        done[i].store(0, std::memory_order_relaxed);
    std::atomic<uint32_t> next{0};
    std::vector<BothSumsStats> partial(threads);
    uint32_t prefix = 0; // classes [first, first + prefix) all done
    const auto advance = [&] {
        while (prefix < size && done[prefix].load(std::memory_order_acquire) != 0)
            ++prefix;
    };
    const bool whole = RunWorkers(
        threads,
        [&](unsigned worker, std::stop_token stop) {
            // The first class is counted whatever the poll says, so that
            // every call gets somewhere.
            for (uint32_t i; (i = next.fetch_add(1)) < size;) {
                if (i > 0 && stop.stop_requested())
                    break;
                counts[i] = impl_->CountClass(first + i, partial[worker]);
                done[i].store(1, std::memory_order_release);
            }
        },
        [&] {
            advance();
            return !poll || poll(first + prefix);
        });
    advance();
    if (whole && prefix != size)
        throw std::logic_error("both-ends sums: a class was left out");
    Progress progress{0, first + prefix};
    for (uint32_t i = 0; i < prefix; ++i)
        progress.count += counts[i];
    if (stats != nullptr) {
        for (const BothSumsStats& s : partial) {
            stats->classes += s.classes;
            stats->fastSums += s.fastSums;
            stats->exactSums += s.exactSums;
            stats->nearK += s.nearK;
            stats->directK += s.directK;
            stats->mpfrK += s.mpfrK;
        }
    }
    return progress;
}

std::optional<K128> CountBothBySums(K128 from, K128 below, unsigned threads, const std::function<bool(double)>& poll)
{
    const BothEndsSums sums(from, below, threads);
    const auto share = [&](uint32_t reached) {
        return !poll || poll(static_cast<double>(reached) / BothEndsSums::Classes);
    };
    const BothEndsSums::Progress progress = sums.Count(0, BothEndsSums::Classes, threads, share);
    if (progress.reached != BothEndsSums::Classes)
        return std::nullopt;
    return progress.count;
}

} // namespace torvane::detail
