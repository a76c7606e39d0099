// The lattice count and listing (the method is in lattice.h).
//
// Precision. log10(phi) and log10(sqrt 5) are the engine's 192-bit
// fractions, below the exact values by less than 2^-192. Then:
// - beta = frac(T log10 phi) to 192 bits: below by less than T 2^-192 < 2^-161;
// - theta = frac(q beta), centred, for q < 2^44: within 2^-128 + 2^-117;
// - c_r = frac(r log10 phi - log10 sqrt 5), r < 2^31: within 2^-127;
// - t = X - frac(s beta) for |s| < 2^45: within 2^-127 + 2^-116 of X's;
// - a point's phase t_r + u theta_k + v theta_(k+1), |u|, |v| < 2^20, by
//   exact additions: within PhaseErrorBound (2^-116) of frac(c_r + j' beta);
// - an interval end, reduced: within LogError (2^-118) + 2^-116.
// Phases are then taken to 64-bit units of 2^(shift - 128), shift >= 28
// (units of 2^-100 or coarser), by truncation: a point's phase is the sum of
// its residue's and its lattice offset's, each truncated, so below the
// 128-bit value by less than 2 units; an end below its value by less than 1.
// A point's distance to an end, in units, is therefore within 2 + 2^-14
// of the exact distance: at Margin = 4 units or more it decides, closer it
// goes to MPFR. (The term psi^K that phi^K / sqrt 5 leaves out moves the
// phase by less than 10^-226.)
#include "lattice.h"

#include "arrangement_logs.h"
#include "candidates.h"
#include "certify.h"
#include "first_nine.h"
#include "fixed128.h"
#include "period_list.h"
#include "radix_sort.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <gmp.h>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = LastNinePeriod; // T
constexpr int64_t MarginUnits = 4;

// ---------------------------------------------------------------------------
// beta and its convergents
// ---------------------------------------------------------------------------

struct Beta192 {
    uint64_t word[3];
};

Beta192 MakeBeta()
{
    const Fixed192 beta = FractionOfProduct192(Period, Log10PhiFraction);
    return {{beta.word[0], beta.word[1], beta.word[2]}};
}

const Beta192 Beta = MakeBeta();

// frac(n beta) to 128 bits, n >= 0.
Fixed128 BetaTimes(uint64_t n)
{
    return FractionOfProduct(n, Beta.word);
}

// frac(s beta) for any signed s.
Fixed128 BetaTimesSigned(int64_t s)
{
    return s >= 0 ? BetaTimes(static_cast<uint64_t>(s)) : Negate(BetaTimes(0 - static_cast<uint64_t>(s)));
}

struct Convergent {
    uint64_t a; // partial quotient
    uint64_t p;
    uint64_t q;
    Fixed128 theta; // q beta - p, signed
};

// beta's continued fraction from its 192-bit value by Euclid's algorithm
// (GMP), up to q < 2^44. The 192-bit value lies within 2^-161 of beta, far
// inside 1 / q^2 for every q here, so the convergents are beta's own.
std::vector<Convergent> MakeConvergents()
{
    mpz_t num, den, quotient, rest;
    mpz_inits(num, den, quotient, rest, static_cast<mpz_ptr>(nullptr));
    mpz_import(num, 3, 1, sizeof(uint64_t), 0, 0, Beta.word);
    mpz_set_ui(den, 1);
    mpz_mul_2exp(den, den, 192);
    std::vector<Convergent> list;
    uint64_t p1 = 1, p2 = 0, q1 = 0, q2 = 1; // p_(k-1), p_(k-2), q_(k-1), q_(k-2)
    while (mpz_sgn(den) != 0) {
        mpz_fdiv_qr(quotient, rest, num, den);
        if (mpz_cmp_ui(quotient, (uint64_t{1} << 44) / std::max<uint64_t>(q1, 1)) > 0)
            break;
        const uint64_t a = mpz_get_ui(quotient);
        const uint64_t p = a * p1 + p2;
        const uint64_t q = a * q1 + q2;
        if (q >= (uint64_t{1} << 44))
            break;
        list.push_back({a, p, q, BetaTimes(q)});
        p2 = p1;
        p1 = p;
        q2 = q1;
        q1 = q;
        mpz_swap(num, den);
        mpz_swap(den, rest);
    }
    mpz_clears(num, den, quotient, rest, static_cast<mpz_ptr>(nullptr));
    return list;
}

const std::vector<Convergent>& TheConvergents()
{
    static const std::vector<Convergent> list = MakeConvergents();
    return list;
}

// The basis e0 = (q_k, theta_k), e1 = (q_(k+1), theta_(k+1)) of the lattice
// {(j, j beta - m)}; det = q_(k+1) p_k - q_k p_(k+1) = +-1.
struct Basis {
    int k;
    int64_t q0, q1;
    Fixed128 theta0, theta1;
    int det;
};

Basis MakeBasis(int k)
{
    const std::vector<Convergent>& c = TheConvergents();
    assert(k >= 0 && k + 1 < static_cast<int>(c.size()));
    const Convergent& a = c[static_cast<size_t>(k)];
    const Convergent& b = c[static_cast<size_t>(k) + 1];
    const int det = static_cast<int64_t>(b.q * a.p) - static_cast<int64_t>(a.q * b.p) > 0 ? 1 : -1;
    return {k, static_cast<int64_t>(a.q), static_cast<int64_t>(b.q), a.theta, b.theta, det};
}

// A phase X reduced: X = s beta + t (mod 1), s in (-(q_k + q_(k+1)), 0]
// and t between theta_k and theta_(k+1) (to within the rounding of X).
struct Reduced {
    int64_t s;
    Fixed128 t;
};

// (0, X) = x e0 + y e1 with x = -q_(k+1) X / det, y = q_k X / det; the
// lattice point floor(x) e0 + floor(y) e1 leaves (-s, t) = frac(x) e0 +
// frac(y) e1.
Reduced Reduce(const Basis& basis, Fixed128 x)
{
    const auto floorOf = [](IntegerAndFraction v, bool negated) {
        const int64_t whole = static_cast<int64_t>(v.integer);
        if (!negated)
            return whole;
        return -whole - ((v.fraction.high | v.fraction.low) != 0 ? 1 : 0);
    };
    const IntegerAndFraction a = MultiplyFraction(static_cast<uint64_t>(basis.q1), x);
    const IntegerAndFraction b = MultiplyFraction(static_cast<uint64_t>(basis.q0), x);
    const int64_t u = floorOf(a, basis.det > 0);
    const int64_t v = floorOf(b, basis.det < 0);
    const int64_t s = u * basis.q0 + v * basis.q1;
    return {s, Subtract(x, BetaTimesSigned(s))};
}

// ---------------------------------------------------------------------------
// The frame of one walk: basis, rectangles, residues, all in units
// ---------------------------------------------------------------------------

int BitLength(Fixed128 magnitude)
{
    if (magnitude.high != 0)
        return 128 - std::countl_zero(magnitude.high);
    return 64 - std::countl_zero(magnitude.low);
}

Fixed128 Magnitude(Fixed128 x)
{
    return IsNegative(x) ? Negate(x) : x;
}

struct Rectangle {
    int64_t s;       // shift in j
    int64_t low;     // reduced phase of its lower end, in units
    int64_t high;    // of its upper end
    uint32_t arrangement; // index in the logs
    uint32_t piece;  // i of [p + i / 2^e, p + (i + 1) / 2^e)
    int32_t pieceLog2; // e
};

struct Residue {
    int64_t t;       // reduced phase, in units
    int64_t s;
    uint32_t offset; // r
};

struct Frame {
    Basis basis;
    int shift = 0;          // units of 2^(shift - 128)
    int64_t margin = MarginUnits;
    std::vector<Rectangle> rectangles;
    std::vector<Residue> residues; // by t
    int64_t windowLow = 0, windowHigh = 0; // every end within, widened by the margin
    int64_t sMin = 0, sMax = 0;   // of the rectangles
    int64_t residueSMin = 0, residueSMax = 0;
    int64_t maxLength = 0;  // of a rectangle's phase side, in units
};

uint32_t ArrangementValue(uint32_t index)
{
    return TheArrangementLogs().value[index];
}

// Pieces per interval: the smallest 2^e that makes each at most maxL / 2^split.
int PieceLog2(double length, double maxLength, int split)
{
    int e = 0;
    while (e < split && length > maxLength * std::ldexp(1.0, -split) * std::ldexp(1.0, e))
        ++e;
    return e;
}

Frame MakeFrame(int k, int split, const LatticeTuning& tuning)
{
    const ArrangementLogs& logs = TheArrangementLogs();
    Frame frame;
    frame.basis = MakeBasis(k);
    const Basis& basis = frame.basis;

    Fixed128 shiftUp{0, 0};
    if (tuning.boundShiftLog2 > 0) {
        const int bit = 128 - tuning.boundShiftLog2;
        shiftUp = bit >= 64 ? Fixed128{uint64_t{1} << (bit - 64), 0} : Fixed128{0, uint64_t{1} << bit};
    }
    double maxLength = 0;
    for (uint32_t i = 0; i < ArrangementCount; ++i)
        maxLength = std::max(maxLength, ToDouble(Subtract(logs.high[i], logs.low[i])));

    // Rectangles in 128 bits first, to find the window and the units.
    struct Wide {
        int64_t s;
        Fixed128 low, high;
        uint32_t arrangement, piece;
        int32_t pieceLog2;
    };
    std::vector<Wide> wide;
    wide.reserve(ArrangementCount);
    for (uint32_t i = 0; i < ArrangementCount; ++i) {
        const int e = PieceLog2(ToDouble(Subtract(logs.high[i], logs.low[i])), maxLength, split);
        const uint32_t pieces = 1u << e;
        Fixed128 low = logs.low[i];
        for (uint32_t piece = 0; piece < pieces; ++piece) {
            const Fixed128 high = piece + 1 == pieces ? logs.high[i] : Log10OfPoint(logs, i, piece + 1, e);
            const Reduced r = Reduce(basis, Add(low, shiftUp));
            wide.push_back({r.s, r.t, Add(r.t, Subtract(high, low)), i, piece, e});
            low = high;
        }
    }
    std::vector<Residue> residues;
    std::vector<Fixed128> residueT;
    const std::vector<uint32_t>& offsets = tuning.residues.empty() ? ThePeriodList().offsets : tuning.residues;
    const Fixed128 gamma{Log10Sqrt5Fraction[0], Log10Sqrt5Fraction[1]};
    residueT.reserve(offsets.size());
    residues.reserve(offsets.size());
    for (const uint32_t r : offsets) {
        const Fixed128 c = Subtract(FractionOfProduct(r, Log10PhiFraction), gamma);
        const Reduced reduced = Reduce(basis, c);
        residues.push_back({0, reduced.s, r});
        residueT.push_back(reduced.t);
    }

    // Units: every reduced phase, and the difference of two, fits in 62 bits.
    Fixed128 largest{0, 0};
    const auto widen = [&](Fixed128 x) {
        const Fixed128 m = Magnitude(x);
        if (SignedLess(largest, m))
            largest = m;
    };
    for (const Wide& w : wide) {
        widen(w.low);
        widen(w.high);
    }
    for (const Fixed128& t : residueT)
        widen(t);
    frame.shift = std::max(28, BitLength(largest) - 59);
    if (tuning.marginLog2 > 0) {
        const int bits = 128 - tuning.marginLog2 - frame.shift;
        if (bits > 2)
            frame.margin = std::max<int64_t>(MarginUnits, int64_t{1} << std::min(bits, 60));
    }

    frame.rectangles.reserve(wide.size());
    frame.sMin = INT64_MAX;
    frame.sMax = INT64_MIN;
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const Wide& w : wide) {
        Rectangle r{w.s, ToUnits(w.low, frame.shift), ToUnits(w.high, frame.shift), w.arrangement, w.piece, w.pieceLog2};
        frame.sMin = std::min(frame.sMin, r.s);
        frame.sMax = std::max(frame.sMax, r.s);
        low = std::min(low, r.low);
        high = std::max(high, r.high);
        frame.maxLength = std::max(frame.maxLength, r.high - r.low);
        frame.rectangles.push_back(r);
    }
    frame.windowLow = low - frame.margin;
    frame.windowHigh = high + frame.margin;

    frame.residueSMin = INT64_MAX;
    frame.residueSMax = INT64_MIN;
    for (size_t i = 0; i < residues.size(); ++i) {
        residues[i].t = ToUnits(residueT[i], frame.shift);
        frame.residueSMin = std::min(frame.residueSMin, residues[i].s);
        frame.residueSMax = std::max(frame.residueSMax, residues[i].s);
    }
    RadixSortSigned(residues, [](const Residue& r) { return r.t; });
    frame.residues = std::move(residues);
    return frame;
}

// ---------------------------------------------------------------------------
// Passes: the lattice offsets (u, v) that can put a residue's point in the
// window with j' in range
// ---------------------------------------------------------------------------

struct Pass {
    int64_t c; // u q_k + v q_(k+1): j' = c - s_r
    int64_t d; // u theta_k + v theta_(k+1) in units: the point's phase = t_r + d
};

// Every (u, v) whose offsets can meet some residue's point with phase in the
// window and jLow <= j' < jHigh. The parallelogram of such (u, v) is bounded
// in doubles, which err here by far less than the slack of 2 on each side,
// so the box is a superset; each pass is then held to the exact bounds.
std::vector<Pass> MakePasses(const Frame& frame, int64_t jLow, int64_t jHigh)
{
    std::vector<Pass> passes;
    if (frame.residues.empty() || jLow >= jHigh)
        return passes;
    const Basis& b = frame.basis;
    const double unit = std::ldexp(1.0, frame.shift - 128);
    const double th0 = ToDouble(b.theta0), th1 = ToDouble(b.theta1);
    const int64_t tMin = frame.residues.front().t, tMax = frame.residues.back().t;
    const int64_t dLow = frame.windowLow - tMax, dHigh = frame.windowHigh - tMin;
    const int64_t cLow = jLow + frame.residueSMin, cHigh = jHigh - 1 + frame.residueSMax;
    const double dl = static_cast<double>(dLow) * unit, dh = static_cast<double>(dHigh) * unit;
    const double cl = static_cast<double>(cLow), ch = static_cast<double>(cHigh);
    const double q0 = static_cast<double>(b.q0), q1 = static_cast<double>(b.q1), det = b.det;
    // v = (q_k D - theta_k C) / det at the four corners.
    double vLow = INFINITY, vHigh = -INFINITY;
    for (const double c : {cl, ch})
        for (const double d : {dl, dh}) {
            const double v = (q0 * d - th0 * c) / det;
            vLow = std::min(vLow, v);
            vHigh = std::max(vHigh, v);
        }
    const int64_t v0 = static_cast<int64_t>(std::floor(vLow)) - 2, v1 = static_cast<int64_t>(std::ceil(vHigh)) + 2;
    for (int64_t v = v0; v <= v1; ++v) {
        const double vd = static_cast<double>(v);
        // From the phase: u theta_k in [D_low - v theta_1, D_high - v theta_1].
        double ua = (dl - vd * th1) / th0, ub = (dh - vd * th1) / th0;
        if (ua > ub)
            std::swap(ua, ub);
        // From j': u q_k in [C_low - v q_1, C_high - v q_1].
        const double uc = (cl - vd * q1) / q0, ud = (ch - vd * q1) / q0;
        const int64_t u0 = static_cast<int64_t>(std::floor(std::max(ua, uc))) - 2;
        const int64_t u1 = static_cast<int64_t>(std::ceil(std::min(ub, ud))) + 2;
        const Fixed128 vTheta = MultiplyByInteger(b.theta1, v);
        for (int64_t u = u0; u <= u1; ++u) {
            const int64_t c = u * b.q0 + v * b.q1;
            if (c < cLow || c > cHigh)
                continue;
            const int64_t d = ToUnits(Add(MultiplyByInteger(b.theta0, u), vTheta), frame.shift);
            if (d < dLow || d > dHigh)
                continue;
            // The sum is taken mod 1: where the thetas are large, an offset
            // whose real u theta_k + v theta_(k+1) lies an integer away is
            // the same point as another (u, v)'s, and is left to that one.
            if (std::fabs(static_cast<double>(u) * th0 + vd * th1 - static_cast<double>(d) * unit) > 0.25)
                continue;
            passes.push_back({c, d});
        }
    }
    return passes;
}

// Calls take(point phase, j', residue) for every point of the pass: the
// residues' phases are sorted, so the points come in increasing phase.
template <typename Take>
void WalkPass(const Frame& frame, const Pass& pass, int64_t jLow, int64_t jHigh, Take take)
{
    const std::vector<Residue>& residues = frame.residues;
    const auto first = std::lower_bound(residues.begin(), residues.end(), frame.windowLow - pass.d,
                                        [](const Residue& r, int64_t t) { return r.t < t; });
    const auto last = std::upper_bound(first, residues.end(), frame.windowHigh - pass.d,
                                       [](int64_t t, const Residue& r) { return t < r.t; });
    const uint64_t width = static_cast<uint64_t>(jHigh - jLow);
    for (auto it = first; it != last; ++it) {
        const int64_t j = pass.c - it->s;
        if (static_cast<uint64_t>(j - jLow) < width)
            take(it->t + pass.d, j, *it);
    }
}

// Whether F(K) of a rectangle's point has its value in the rectangle's piece
// [p + i / 2^e, p + (i + 1) / 2^e): MPFR.
bool InPiece(const Rectangle& r, uint64_t k)
{
    const uint64_t p = ArrangementValue(r.arrangement);
    const uint64_t lowNumerator = (p << r.pieceLog2) + r.piece;
    return FirstNineValueAtLeast(k, lowNumerator, r.pieceLog2) && !FirstNineValueAtLeast(k, lowNumerator + 1, r.pieceLog2);
}

uint64_t PointK(const Residue& residue, int64_t j, int64_t s)
{
    return residue.offset + static_cast<uint64_t>(j + s) * Period;
}

// ---------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------

// The rectangles' phase ends sorted, the depth of the intervals after each,
// a bucket table for the rank of a phase, and the rectangles by shift for
// the sweep.
struct CountIndex {
    std::vector<int64_t> end;      // sorted
    std::vector<uint32_t> owner;   // rectangle * 2 + (1 for an upper end)
    std::vector<int32_t> depth;    // depth[i]: intervals containing a phase just above end[i - 1]
    std::vector<uint32_t> bucket;  // first end at or above the bucket's start
    int bucketShift = 0;
    std::vector<uint32_t> bySDescending; // rectangles
    std::vector<uint32_t> position;      // of each end code in `end`
};

CountIndex MakeCountIndex(const Frame& frame)
{
    CountIndex index;
    const size_t m = frame.rectangles.size();
    std::vector<std::pair<int64_t, uint32_t>> ends;
    ends.reserve(2 * m);
    for (size_t i = 0; i < m; ++i) {
        ends.push_back({frame.rectangles[i].low, static_cast<uint32_t>(2 * i)});
        ends.push_back({frame.rectangles[i].high, static_cast<uint32_t>(2 * i + 1)});
    }
    // Stable: equal ends stay in the order of their codes.
    RadixSortSigned(ends, [](const std::pair<int64_t, uint32_t>& e) { return e.first; });
    index.end.resize(ends.size());
    index.owner.resize(ends.size());
    index.depth.resize(ends.size() + 1);
    index.position.resize(ends.size());
    index.depth[0] = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        index.end[i] = ends[i].first;
        index.owner[i] = ends[i].second;
        index.position[ends[i].second] = static_cast<uint32_t>(i);
        index.depth[i + 1] = index.depth[i] + ((ends[i].second & 1u) ? -1 : 1);
    }
    // About four buckets an end.
    const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
    while ((span >> index.bucketShift) > 4 * ends.size() + 1)
        ++index.bucketShift;
    const size_t buckets = static_cast<size_t>(span >> index.bucketShift) + 1;
    index.bucket.resize(buckets + 1);
    size_t e = 0;
    for (size_t b = 0; b <= buckets; ++b) {
        const int64_t start = frame.windowLow + static_cast<int64_t>(static_cast<uint64_t>(b) << index.bucketShift);
        while (e < index.end.size() && index.end[e] < start)
            ++e;
        index.bucket[b] = static_cast<uint32_t>(e);
    }
    index.bySDescending.resize(m);
    for (size_t i = 0; i < m; ++i)
        index.bySDescending[i] = static_cast<uint32_t>(i);
    RadixSortSigned(index.bySDescending, [&](uint32_t r) { return -frame.rectangles[r].s; });
    return index;
}

// The number of ends at or below the phase.
uint32_t Rank(const Frame& frame, const CountIndex& index, int64_t phase)
{
    uint32_t i = index.bucket[static_cast<size_t>(static_cast<uint64_t>(phase - frame.windowLow) >> index.bucketShift)];
    const uint32_t n = static_cast<uint32_t>(index.end.size());
    while (i < n && index.end[i] <= phase)
        ++i;
    return i;
}

struct Query {
    int64_t d;      // counts the rectangles with s >= d
    uint32_t rank;  // of the point's phase
    int32_t sign;
};

// One thread's share of a count.
struct CountWork {
    int64_t total = 0;
    int64_t corrections = 0;
    uint64_t points = 0;
    uint64_t swept = 0;
    uint64_t nearTies = 0;
    std::vector<Query> queries;
    std::vector<int32_t> fenwick;
};

// Queries in decreasing d; the rectangles enter the tree in decreasing s,
// +1 at the rank of their lower end and -1 at their upper end's, so that a
// prefix sum up to a phase's rank is the number of entered intervals that
// contain it.
void Sweep(const Frame& frame, const CountIndex& index, CountWork& work)
{
    if (work.queries.empty())
        return;
    RadixSortSigned(work.queries, [](const Query& q) { return -q.d; });
    const size_t n = index.end.size();
    work.fenwick.assign(n + 1, 0);
    const auto add = [&](uint32_t position, int32_t delta) {
        for (size_t i = position + 1; i <= n; i += i & (0 - i))
            work.fenwick[i] += delta;
    };
    const auto prefix = [&](uint32_t rank) {
        int64_t sum = 0;
        for (size_t i = rank; i > 0; i -= i & (0 - i))
            sum += work.fenwick[i];
        return sum;
    };
    size_t entered = 0;
    for (const Query& q : work.queries) {
        while (entered < index.bySDescending.size() && frame.rectangles[index.bySDescending[entered]].s >= q.d) {
            const uint32_t r = index.bySDescending[entered++];
            add(index.position[2 * r], 1);
            add(index.position[2 * r + 1], -1);
        }
        work.total += q.sign * prefix(q.rank);
    }
    work.swept += work.queries.size();
    work.queries.clear();
}

// The (point, rectangle) pairs whose phases lie within the margin of one of
// the rectangle's ends: the raw count's verdict replaced by MPFR's.
void DecideNearTies(const Frame& frame, const CountIndex& index, int64_t phase, uint32_t rank, int64_t j,
                    const Residue& residue, int64_t j0, int64_t j1, CountWork& work)
{
    uint32_t seen[8];
    uint32_t seenCount = 0;
    const auto decide = [&](uint32_t code) {
        const uint32_t r = code >> 1;
        for (uint32_t i = 0; i < seenCount; ++i)
            if (seen[i] == r)
                return;
        if (seenCount < 8)
            seen[seenCount++] = r;
        const Rectangle& rect = frame.rectangles[r];
        if (!(j0 - j <= rect.s && rect.s < j1 - j))
            return;
        const bool raw = rect.low <= phase && phase < rect.high;
        const bool truth = InPiece(rect, PointK(residue, j, rect.s));
        work.corrections += static_cast<int64_t>(truth) - static_cast<int64_t>(raw);
        ++work.nearTies;
    };
    for (uint32_t i = rank; i > 0 && phase - index.end[i - 1] < frame.margin; --i)
        decide(index.owner[i - 1]);
    for (uint32_t i = rank; i < index.end.size() && index.end[i] - phase < frame.margin; ++i)
        decide(index.owner[i]);
}

constexpr size_t QueryBatch = size_t{1} << 21; // 32 MB a thread

void CountPasses(const Frame& frame, const CountIndex& index, const std::vector<Pass>& passes,
                 std::atomic<size_t>& nextPass, int64_t j0, int64_t j1, bool middle, std::stop_token stop,
                 CountWork& work)
{
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const int64_t sMin = frame.sMin, sMax = frame.sMax;
    while (!stop.stop_requested()) {
        const size_t p = nextPass.fetch_add(1, std::memory_order_relaxed);
        if (p >= passes.size())
            break;
        WalkPass(frame, passes[p], jLow, jHigh, [&](int64_t phase, int64_t j, const Residue& residue) {
            ++work.points;
            const uint32_t rank = Rank(frame, index, phase);
            if ((rank > 0 && phase - index.end[rank - 1] < frame.margin) ||
                (rank < index.end.size() && index.end[rank] - phase < frame.margin))
                DecideNearTies(frame, index, phase, rank, j, residue, j0, j1, work);
            // Counted by the rectangles with j0 - j <= s < j1 - j.
            const int64_t d0 = j0 - j, d1 = j1 - j;
            if (middle && d0 <= sMin && d1 > sMax) {
                work.total += index.depth[rank];
                return;
            }
            if (d0 <= sMin && middle)
                work.total += index.depth[rank];
            else if (d0 <= sMax)
                work.queries.push_back({d0, rank, 1});
            if (d1 <= sMin && middle)
                work.total -= index.depth[rank];
            else if (d1 <= sMax)
                work.queries.push_back({d1, rank, -1});
            if (work.queries.size() >= QueryBatch)
                Sweep(frame, index, work);
        });
    }
    Sweep(frame, index, work);
}

// ---------------------------------------------------------------------------
// The choice of basis and pieces, by a model of the cost
// ---------------------------------------------------------------------------

struct Choice {
    int k;
    int split;
};

Choice ChooseCountBasis(uint64_t blocks, uint64_t residues)
{
    const std::vector<Convergent>& c = TheConvergents();
    const double maxLength = 3.52e-9; // log10(1 + 1/123456789)
    const double sumLength = 3.873e-4; // of the 9! intervals
    const double J = static_cast<double>(blocks);
    const double R = static_cast<double>(residues);
    Choice best{1, 0};
    double bestCost = INFINITY;
    for (size_t k = 0; k + 1 < c.size(); ++k) {
        const double s = static_cast<double>(c[k].q + c[k + 1].q);
        const double theta = std::fabs(ToDouble(c[k].theta)) + std::fabs(ToDouble(c[k + 1].theta));
        if (theta > 0.4)
            continue;
        for (int split = 0; split <= 4; ++split) {
            const double piece = maxLength * std::ldexp(1.0, -split);
            const double rectangles = 362880.0 + sumLength / piece;
            const double window = theta + piece;
            const double points = R * (J + s) * window;
            const double edge = R * std::min(2 * s, 2 * (J + s)) * window;
            // Nanoseconds: a point, a swept query, a rectangle's making and sweeping.
            const double cost = 8 * points + 60 * edge + 400 * rectangles;
            if (cost < bestCost) {
                bestCost = cost;
                best = {static_cast<int>(k), split};
            }
        }
    }
    return best;
}

} // namespace

std::optional<uint64_t> CountBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                                             const LatticeTuning& tuning, LatticeStats* stats,
                                             const std::function<bool(double share)>& poll)
{
    if (firstBlock >= endBlock)
        return 0;
    const uint64_t residues = tuning.residues.empty() ? ThePeriodList().offsets.size() : tuning.residues.size();
    Choice choice = ChooseCountBasis(endBlock - firstBlock, residues);
    if (tuning.basis >= 0)
        choice.k = tuning.basis;
    if (tuning.split >= 0)
        choice.split = tuning.split;
    const Frame frame = MakeFrame(choice.k, choice.split, tuning);
    const CountIndex index = MakeCountIndex(frame);
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const std::vector<Pass> passes = MakePasses(frame, j0 - frame.sMax, j1 - frame.sMin);

    threads = std::max(1u, threads);
    std::vector<CountWork> work(threads);
    std::atomic<size_t> nextPass{0};
    const bool finished = RunWorkers(
        threads,
        [&](unsigned t, std::stop_token stop) {
            CountPasses(frame, index, passes, nextPass, j0, j1, tuning.middle, stop, work[t]);
        },
        [&] {
            const double share = static_cast<double>(std::min(nextPass.load(), passes.size())) /
                                 static_cast<double>(std::max<size_t>(1, passes.size()));
            return !poll || poll(share);
        });
    if (!finished)
        return std::nullopt;

    int64_t total = 0;
    LatticeStats s;
    s.basis = choice.k;
    s.split = choice.split;
    s.rectangles = frame.rectangles.size();
    for (const CountWork& w : work) {
        total += w.total + w.corrections;
        s.points += w.points;
        s.sweptQueries += w.swept;
        s.nearTies += w.nearTies;
    }
    if (stats != nullptr)
        *stats = s;
    return static_cast<uint64_t>(total);
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

// A rectangle as the listing reads it, in order of its lower end, so that
// the few a point meets lie side by side.
struct ListedRectangle {
    int64_t low;
    int64_t high;
    int64_t s;
    uint32_t value;     // its arrangement p
    uint32_t rectangle; // in the frame
};

struct ListingFrame {
    Frame frame;
    std::vector<ListedRectangle> byLow;
    std::vector<uint32_t> bucket; // first of byLow at or above the bucket's start
    int bucketShift = 0;
    std::vector<uint32_t> last9;  // F(r) mod 10^9 of each residue, in the frame's order
};

namespace {

// The listing's basis for pieces of `blocks` blocks: the fewest points and
// rectangle checks a hit.
int ChooseListBasis(uint64_t blocks)
{
    const std::vector<Convergent>& c = TheConvergents();
    const double maxLength = 3.52e-9;
    const double J = static_cast<double>(blocks);
    int best = 1;
    double bestCost = INFINITY;
    for (size_t k = 0; k + 1 < c.size(); ++k) {
        const double s = static_cast<double>(c[k].q + c[k + 1].q);
        const double theta = std::fabs(ToDouble(c[k].theta)) + std::fabs(ToDouble(c[k + 1].theta));
        if (theta > 0.4)
            continue;
        const double window = theta + maxLength;
        const double candidates = 362880.0 * (maxLength / theta) + 1;
        const double cost = (J + s) * window * (8 + 3 * candidates);
        if (cost < bestCost) {
            bestCost = cost;
            best = static_cast<int>(k);
        }
    }
    return best;
}

} // namespace

std::shared_ptr<const ListingFrame> MakeListingFrame(uint64_t blocksPerPiece, const LatticeTuning& tuning)
{
    auto listing = std::make_shared<ListingFrame>();
    const int k = tuning.basis >= 0 ? tuning.basis : ChooseListBasis(blocksPerPiece);
    listing->frame = MakeFrame(k, 0, tuning);
    const Frame& frame = listing->frame;
    const size_t m = frame.rectangles.size();
    listing->byLow.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        const Rectangle& r = frame.rectangles[i];
        listing->byLow.push_back({r.low, r.high, r.s, ArrangementValue(r.arrangement), static_cast<uint32_t>(i)});
    }
    RadixSortSigned(listing->byLow, [](const ListedRectangle& r) { return r.low; });
    const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
    while ((span >> listing->bucketShift) > 2 * m + 1)
        ++listing->bucketShift;
    const size_t buckets = static_cast<size_t>(span >> listing->bucketShift) + 1;
    listing->bucket.resize(buckets + 1);
    size_t e = 0;
    for (size_t b = 0; b <= buckets; ++b) {
        const int64_t start = frame.windowLow + static_cast<int64_t>(static_cast<uint64_t>(b) << listing->bucketShift);
        while (e < m && listing->byLow[e].low < start)
            ++e;
        listing->bucket[b] = static_cast<uint32_t>(e);
    }
    listing->last9.reserve(frame.residues.size());
    for (const Residue& r : frame.residues)
        listing->last9.push_back(LastNineAtOffset(r.offset));
    return listing;
}

void ListBlocks(const ListingFrame& listing, uint64_t firstBlock, uint64_t endBlock, unsigned threads, HitRuns& out,
                LatticeStats* stats)
{
    const Frame& frame = listing.frame;
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const std::vector<Pass> passes = firstBlock < endBlock ? MakePasses(frame, jLow, jHigh) : std::vector<Pass>{};
    threads = std::max(1u, threads);
    out.runs.resize(threads);
    out.scratch.resize(threads);
    std::vector<LatticeStats> counts(threads);
    std::atomic<size_t> nextPass{0};
    const int64_t margin = frame.margin;
    const int64_t reach = frame.maxLength + margin; // a rectangle that may hold a phase starts this close below it
    const auto run = [&](unsigned t) {
        std::vector<Hit>& hits = out.runs[t];
        hits.clear();
        LatticeStats& count = counts[t];
        for (;;) {
            const size_t p = nextPass.fetch_add(1, std::memory_order_relaxed);
            if (p >= passes.size())
                break;
            WalkPass(frame, passes[p], jLow, jHigh, [&](int64_t phase, int64_t j, const Residue& residue) {
                ++count.points;
                const int64_t from = std::max(phase - reach, frame.windowLow);
                uint32_t i = listing.bucket[static_cast<size_t>(static_cast<uint64_t>(from - frame.windowLow) >>
                                                                listing.bucketShift)];
                const ListedRectangle* rects = listing.byLow.data();
                const uint32_t m = static_cast<uint32_t>(listing.byLow.size());
                for (; i < m && rects[i].low < phase + margin; ++i) {
                    const ListedRectangle& rect = rects[i];
                    if (rect.low <= phase - reach || rect.high - phase <= -margin ||
                        !(j0 - j <= rect.s && rect.s < j1 - j))
                        continue;
                    const uint64_t k = PointK(residue, j, rect.s);
                    bool in = phase - rect.low >= margin && rect.high - phase >= margin;
                    if (!in) {
                        ++count.nearTies;
                        in = InPiece(frame.rectangles[rect.rectangle], k);
                    }
                    if (in) {
                        const size_t index = static_cast<size_t>(&residue - frame.residues.data());
                        hits.push_back({k, rect.value, listing.last9[index]});
                    }
                }
            });
        }
        const uint64_t low = firstBlock * Period, high = endBlock * Period - 1;
        RadixSort(hits, [](const Hit& h) { return h.k; }, low, KeyBits(low, high), out.scratch[t]);
    };
    RunWorkers(threads, [&](unsigned t, std::stop_token) { run(t); }, {});
    if (stats != nullptr) {
        *stats = LatticeStats{};
        stats->basis = frame.basis.k;
        stats->rectangles = frame.rectangles.size();
        for (const LatticeStats& c : counts) {
            stats->points += c.points;
            stats->nearTies += c.nearTies;
        }
    }
}

std::vector<ConvergentInfo> BetaConvergents(int count)
{
    std::vector<ConvergentInfo> list;
    for (const Convergent& c : TheConvergents()) {
        if (static_cast<int>(list.size()) == count)
            break;
        list.push_back({c.a, c.q, ToDouble(c.theta)});
    }
    return list;
}

} // namespace torvane::detail
