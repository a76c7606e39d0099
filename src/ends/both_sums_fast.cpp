// The fast floor sums (both_sums_fast.h): the levels' tables from the exact
// chain, the kernel that takes Lanes sums through the levels at once, and
// the table of the first levels' pieces.
#include "both_sums_fast.h"

#include "both_sums_internal.h"
#include "mp_memory.h"
#include "wide.h"

#include <algorithm>
#include <stdexcept>

namespace torvane::detail::both_sums {
namespace {

constexpr size_t MaxLevels = 127;
constexpr uint64_t MaxQuotient = uint64_t{1} << 20;   // the levels' tables stop at a larger partial quotient

int BitsOf(K128 x)
{
    int bits = 0;
    for (; x != 0; x >>= 1)
        ++bits;
    return bits;
}
// n (n - 1) / 2 mod 2^64 for n < 2^128.
constexpr uint64_t Triangle(K128 n)
{
    return static_cast<uint64_t>(n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
}

// floor(z / 2^shift) for 0 <= z < 2^(shift + 128).
K128 UnitsOf(mpz_srcptr z, int shift)
{
    Mpz shifted;
    mpz_fdiv_q_2exp(shifted, z, static_cast<mp_bitcnt_t>(shift));
    if (mpz_sizeinbase(shifted, 2) > 128)
        throw std::logic_error("both-ends sums: a level's value past its units");
    return LowWords(shifted);
}

} // namespace

FastTables MakeFastTables(K128 n, K128 windowUnits)
{
    return MakeFastTables(TheExactChain(), n, windowUnits);
}

FastTables MakeFastTables(const ExactChain& chain, K128 n, K128 windowUnits)
{
    FastTables tables;
    const int unitShift = static_cast<int>(chain.Bits()) - UnitBits;
    tables.unitShift = unitShift;
    const auto UnitsOf = [unitShift](mpz_srcptr z) { return both_sums::UnitsOf(z, unitShift); };
    tables.n = static_cast<uint64_t>(n);
    tables.windowUnits = windowUnits;
    tables.levels.resize(1);
    std::vector<size_t> offsets(1, 0);
    WithMpMemory(1024, [&] {
        Mpz nz, y, reference, rest, value, delta, limit;
        ToMpz(nz, n);
        mpz_mul(y, chain.A(0), nz);
        mpz_fdiv_q_2exp(reference, y, chain.Bits());
        tables.n1 = LowWords(reference);
        mpz_fdiv_r_2exp(rest, y, chain.Bits());
        tables.rest0 = UnitsOf(rest);
        ToMpz(delta, windowUnits);
        mpz_mul_2exp(delta, delta, static_cast<mp_bitcnt_t>(unitShift));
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

namespace {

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

// The lanes' states at level 0, from b.
void StartAtLevel0(const FastTables& tables, const K128* b, size_t lanes, LaneState& s)
{
    const K128 turnLessWindow = Turn - tables.windowUnits - 1;
    for (size_t k = 0; k < Lanes; ++k) {
        if (k >= lanes) {
            s.done[k] = true;
            continue;
        }
        const K128 bk = b[k];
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
}

// The piece that holds `low`, from the one that held the last (the lows of
// one call go down but for one step up).
size_t PieceOf(const std::vector<Piece>& pieces, K128 low, size_t at)
{
    if (at < pieces.size() && pieces[at].start <= low && (at + 1 == pieces.size() || low < pieces[at + 1].start))
        return at;
    if (at < pieces.size() && low < pieces[at].start) {
        for (int step = 0; step < 16 && at > 0; ++step)
            if (pieces[--at].start <= low)
                return at;
    }
    const auto above = std::upper_bound(pieces.begin(), pieces.end(), low,
                                        [](K128 v, const Piece& p) { return v < p.start; });
    return static_cast<size_t>(above - pieces.begin()) - 1; // pieces[0].start is 0
}

} // namespace

void FastSums(const FastTables& tables, const PieceTable& table, const K128* b, size_t count, SumResult* out)
{
    const size_t skip = table.levels; // levels [1, skip] are in the pieces
    size_t at = 0;
    for (size_t first = 0; first < count; first += Lanes) {
        const size_t lanes = std::min(Lanes, count - first);
        LaneState s{};
        if (skip == 0) {
            StartAtLevel0(tables, b + first, lanes, s);
        } else {
            for (size_t k = 0; k < Lanes; ++k) {
                if (k >= lanes) {
                    s.done[k] = true;
                    continue;
                }
                const K128 bk = b[first + k];
                const K128 low = bk & (Turn - 1);
                at = PieceOf(table.pieces, low, at);
                const Piece& piece = table.pieces[at];
                const K128 rest = low + piece.offset;
                s.sum[k] = tables.n * static_cast<uint64_t>(bk >> UnitBits) + piece.sum;
                s.restLow[k] = static_cast<uint64_t>(rest);
                s.restHigh[k] = static_cast<uint64_t>(rest >> 64);
                s.d[k] = piece.d;
                s.done[k] = piece.done;
                s.sure[k] = piece.sureLow <= low && low < piece.sureHigh;
            }
        }
        if (RunLevels(tables.levels.data() + 1 + skip, tables.levels.data() + tables.levels.size(), s)) {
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

namespace {

__extension__ typedef __int128 S128;

// A piece while the table is made: low parts [start, end), signed so that
// the bounds may fall outside [0, Turn).
struct OpenPiece {
    S128 start, end;
    S128 offset;
    S128 sureLow, sureHigh;
    uint64_t sum;
    uint32_t d;
    bool done;
};

// The kernel's quotient of x: the largest t <= most with multiple[t] <= x.
uint64_t KernelQuotient(const FastLevel& level, S128 x, uint64_t most)
{
    const K128* m = level.multiple;
    return static_cast<uint64_t>(std::upper_bound(m + 1, m + most + 1, static_cast<K128>(x)) - (m + 1));
}

} // namespace

PieceTable MakePieceTable(const FastTables& tables, size_t maxPieces, size_t maxLevels)
{
    PieceTable table;
    const S128 turn = static_cast<S128>(Turn);
    const S128 turnLessWindow = turn - static_cast<S128>(tables.windowUnits) - 1;
    const S128 rest0 = static_cast<S128>(tables.rest0);
    // Level 0: the remainder low + rest0 carries at Turn.
    std::vector<OpenPiece> open;
    const auto start = [&](S128 from, S128 to, uint32_t carry) {
        if (from >= to)
            return;
        const S128 offset = rest0 - (carry != 0 ? turn : 0);
        open.push_back({from, to, offset, 0, std::min(turnLessWindow, turnLessWindow - offset), 0, carry,
                        tables.n1 + carry == 0});
    };
    start(0, turn - rest0, 0);
    start(turn - rest0, turn, 1);
    // The 128-bit levels only: the 64-bit ones read a remainder from one word.
    const size_t last = std::min(maxLevels, tables.levels.size() - 1);
    std::vector<OpenPiece> next;
    open.reserve(maxPieces + 1);
    next.reserve(maxPieces + 1);
    std::vector<S128> cuts;
    for (size_t i = 1; i <= last; ++i) {
        const FastLevel& level = tables.levels[i];
        next.clear();
        for (const OpenPiece& p : open) {
            if (p.done) {
                next.push_back(p);
                continue;
            }
            // x = low + offset: t changes where x reaches a multiple, u where
            // x + above[d] does.
            const S128 above = static_cast<S128>(level.above[p.d]);
            const S128 xFrom = p.start + p.offset, xTo = p.end + p.offset;
            cuts.assign(1, p.start);
            for (uint64_t k = 1; k <= level.uMax; ++k) {
                const S128 mk = static_cast<S128>(level.multiple[k]);
                if (k <= level.tMax && mk > xFrom && mk < xTo)
                    cuts.push_back(mk - p.offset);
                if (mk - above > xFrom && mk - above < xTo)
                    cuts.push_back(mk - above - p.offset);
            }
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            cuts.push_back(p.end);
            for (size_t c = 0; c + 1 < cuts.size(); ++c) {
                const S128 x = cuts[c] + p.offset;
                const uint64_t t = KernelQuotient(level, x, level.tMax);
                const uint64_t u = KernelQuotient(level, x + above, level.uMax);
                const S128 mt = static_cast<S128>(level.multiple[t]), mu = static_cast<S128>(level.multiple[u]);
                const S128 low = static_cast<S128>(level.low), high = static_cast<S128>(level.low + level.span);
                OpenPiece q = p;
                q.start = cuts[c];
                q.end = cuts[c + 1];
                // r = x - m_t and z = x + above - m_u in [low, high).
                q.sureLow = std::max({p.sureLow, low + mt - p.offset, low + mu - above - p.offset});
                q.sureHigh = std::min({p.sureHigh, high + mt - p.offset, high + mu - above - p.offset});
                const uint64_t step = u - t;
                if (step > MaxAbove)
                    q.sureHigh = q.sureLow;
                q.sum = p.sum + level.tq[p.d] + level.n[p.d] * t;
                q.offset = p.offset + above - mu;
                q.d = static_cast<uint32_t>(std::min<uint64_t>(step, MaxAbove));
                q.done = level.nextZero && step == 0;
                next.push_back(q);
            }
            if (next.size() > maxPieces)
                break;
        }
        if (next.size() > maxPieces)
            break;
        open.swap(next);
        table.levels = i;
    }
    if (table.levels == 0)
        return table;
    table.pieces.reserve(open.size());
    for (const OpenPiece& p : open) {
        // Bounds outside [0, Turn) are clamped: no low part lies there.
        const S128 sureLow = std::clamp<S128>(p.sureLow, 0, turn);
        const S128 sureHigh = std::clamp<S128>(p.sureHigh, 0, turn);
        table.pieces.push_back({static_cast<K128>(p.start), static_cast<K128>(p.offset), static_cast<K128>(sureLow),
                                static_cast<K128>(sureHigh), p.sum, p.d, p.done});
    }
    return table;
}

namespace {

} // namespace

} // namespace torvane::detail::both_sums
