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
#include "mp_memory.h"
#include "pages.h"
#include "period_list.h"
#include "radix_sort.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <gmp.h>
#include <mutex>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = LastNinePeriod; // T
constexpr int64_t MarginUnits = 4;

// The largest k of a basis: q_15 + q_16 < 2^31, so that shifts fit in 32
// bits; for the whole 64-bit range k = 15 is also the cheapest.
constexpr int MaxBasis = 15;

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
    static const std::vector<Convergent> list = WithMpMemory(256, MakeConvergents);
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
    if (k < 0 || k > MaxBasis || k + 1 >= static_cast<int>(c.size()))
        throw std::invalid_argument("lattice: no basis " + std::to_string(k) + " (0 to " + std::to_string(MaxBasis) + ")");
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

// Shifts lie in (-(q_k + q_(k+1)), 0]: below 2^31 in magnitude for every
// basis a walk takes (MaxBasis).
struct Rectangle {
    int64_t low;       // reduced phase of its lower end, in units
    int64_t high;      // of its upper end
    int32_t s;         // shift in j
    uint32_t value;    // its arrangement p
    uint16_t piece;    // i of [p + i / 2^e, p + (i + 1) / 2^e)
    int16_t pieceLog2; // e
};

struct Residue {
    int64_t t;     // reduced phase, in units
    int32_t s;
    uint32_t rank; // of its offset r among the frame's offsets
};

// What every walk of one basis shares: the units, the window, the residues.
struct Frame {
    Basis basis;
    int shift = 0;          // units of 2^(shift - 128)
    int64_t margin = MarginUnits;
    BigVector<Rectangle> rectangles; // the count's; a listing keeps its own
    BigVector<Residue> residues; // by t
    std::vector<uint32_t> ownOffsets; // a tuning's offsets, sorted
    std::span<const uint32_t> offsets; // the residues' r, increasing
    int64_t windowLow = 0, windowHigh = 0; // every end within, widened by the margin
    int64_t sMin = 0, sMax = 0;   // of the rectangles
    int64_t residueSMin = 0, residueSMax = 0;
    int64_t maxLength = 0;  // of a rectangle's phase side, in units
};

// A bucket sort's parts on `threads` threads.
auto InParallel(unsigned threads)
{
    return [threads](size_t count, const auto& body) { ParallelFor(threads, count, 1, body); };
}

// Pieces per interval: the smallest 2^e that makes each at most maxL / 2^split.
int PieceLog2(double length, double maxLength, int split)
{
    int e = 0;
    while (e < split && length > maxLength * std::ldexp(1.0, -split) * std::ldexp(1.0, e))
        ++e;
    return e;
}

Fixed128 PowerOfTwo(int log2) // 2^-log2, 0 < log2 <= 128
{
    const int bit = 128 - log2;
    return bit >= 64 ? Fixed128{uint64_t{1} << (bit - 64), 0} : Fixed128{0, uint64_t{1} << bit};
}

// The units: reduced phases lie between the thetas (to within their
// rounding), ends up to the longest interval above, moved by the tuning's
// shift; twice their sum is a bound on any value and on the difference of
// two, and it must fit in 61 bits of units.
void ChooseUnits(Frame& frame, double maxLength, const LatticeTuning& tuning)
{
    double bound = 2 * (std::fabs(ToDouble(frame.basis.theta0)) + std::fabs(ToDouble(frame.basis.theta1)) + maxLength);
    if (tuning.boundShiftLog2 > 0)
        bound += std::ldexp(1.0, -tuning.boundShiftLog2);
    frame.shift = std::max(28, 128 - 61 + static_cast<int>(std::ceil(std::log2(bound))));
    if (tuning.marginLog2 > 0) {
        const int bits = 128 - tuning.marginLog2 - frame.shift;
        if (bits > 2)
            frame.margin = std::max<int64_t>(MarginUnits, int64_t{1} << std::min(bits, 60));
    }
}

// A reduced value in units, held to the bound ChooseUnits made room for.
int64_t Units(const Frame& frame, Fixed128 value)
{
    const int64_t units = ToUnits(value, frame.shift);
    if (units >= (int64_t{1} << 61) || units <= -(int64_t{1} << 61))
        throw std::logic_error("lattice: a reduced phase beyond its bound");
    return units;
}

// Every piece of every interval, reduced, in the order of the arrangements,
// made on `threads` threads, each piece where it belongs.
BigVector<Rectangle> MakeRectangles(const Frame& frame, const ArrangementLogs& logs, double maxLength, int split,
                                      const LatticeTuning& tuning, unsigned threads)
{
    const Fixed128 shiftUp = tuning.boundShiftLog2 > 0 ? PowerOfTwo(tuning.boundShiftLog2) : Fixed128{0, 0};
    std::vector<uint8_t> pieceLog2(ArrangementCount);
    ParallelFor(threads, ArrangementCount, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            pieceLog2[i] = static_cast<uint8_t>(PieceLog2(ToDouble(Subtract(logs.high[i], logs.low[i])), maxLength, split));
    });
    std::vector<size_t> first(ArrangementCount + 1, 0);
    for (uint32_t i = 0; i < ArrangementCount; ++i)
        first[i + 1] = first[i] + (size_t{1} << pieceLog2[i]);
    BigVector<Rectangle> rectangles(first[ArrangementCount]);
    ParallelFor(threads, ArrangementCount, 8192, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int e = pieceLog2[i];
            const uint32_t pieces = 1u << e;
            Fixed128 low = logs.low[i];
            for (uint32_t piece = 0; piece < pieces; ++piece) {
                const Fixed128 high =
                    piece + 1 == pieces ? logs.high[i] : Log10OfPoint(logs, static_cast<uint32_t>(i), piece + 1, e);
                const Reduced r = Reduce(frame.basis, Add(low, shiftUp));
                rectangles[first[i] + piece] = {Units(frame, r.t), Units(frame, Add(r.t, Subtract(high, low))),
                                                static_cast<int32_t>(r.s), logs.value[i], static_cast<uint16_t>(piece),
                                                static_cast<int16_t>(e)};
                low = high;
            }
        }
    });
    return rectangles;
}

// The rectangles' shifts, window and longest side.
void NoteRectangle(Frame& frame, const Rectangle& r)
{
    frame.sMin = std::min<int64_t>(frame.sMin, r.s);
    frame.sMax = std::max<int64_t>(frame.sMax, r.s);
    frame.windowLow = std::min(frame.windowLow, r.low - frame.margin);
    frame.windowHigh = std::max(frame.windowHigh, r.high + frame.margin);
    frame.maxLength = std::max(frame.maxLength, r.high - r.low);
}

void StartFrame(Frame& frame, int k, double maxLength, const LatticeTuning& tuning)
{
    frame.basis = MakeBasis(k);
    ChooseUnits(frame, maxLength, tuning);
    frame.sMin = frame.windowLow = INT64_MAX;
    frame.sMax = frame.windowHigh = INT64_MIN;
}

// Every residue c_r = frac(r log10 phi - log10 sqrt 5), reduced, by t.
void AddResidues(Frame& frame, const LatticeTuning& tuning, unsigned threads)
{
    if (tuning.residues.empty()) {
        frame.offsets = ThePeriodOffsets();
    } else {
        frame.ownOffsets = tuning.residues;
        std::sort(frame.ownOffsets.begin(), frame.ownOffsets.end());
        frame.offsets = frame.ownOffsets;
    }
    const Fixed128 gamma{Log10Sqrt5Fraction[0], Log10Sqrt5Fraction[1]};
    BigVector<Residue>& residues = frame.residues;
    residues.resize(frame.offsets.size());
    ParallelFor(threads, residues.size(), 16384, [&](size_t begin, size_t end) {
        for (size_t rank = begin; rank < end; ++rank) {
            const uint32_t r = frame.offsets[rank];
            const Reduced reduced = Reduce(frame.basis, Subtract(FractionOfProduct(r, Log10PhiFraction), gamma));
            assert(reduced.s > INT32_MIN && reduced.s <= 0);
            residues[rank] = {Units(frame, reduced.t), static_cast<int32_t>(reduced.s), static_cast<uint32_t>(rank)};
        }
    });
    frame.residueSMin = INT64_MAX;
    frame.residueSMax = INT64_MIN;
    for (const Residue& r : residues) {
        frame.residueSMin = std::min<int64_t>(frame.residueSMin, r.s);
        frame.residueSMax = std::max<int64_t>(frame.residueSMax, r.s);
    }
    BucketSortSigned(residues, [](const Residue& r) { return r.t; }, InParallel(threads));
}

// The longest interval is p = 123456789's: log10(1 + 1/p). The units and the
// cutting into pieces need only a bound of it, so that the residues, which
// need nothing else of the intervals, can be made while the intervals are.
const double LongestLength = std::log10(1.0 + 1.0 / 123456789.0) * (1 + 1e-9);

Frame MakeFrame(int k, int split, const LatticeTuning& tuning, unsigned threads)
{
    Frame frame;
    StartFrame(frame, k, LongestLength, tuning);
    const auto intervals = [&](unsigned share) {
        const ArrangementLogs logs = MakeArrangementLogs(share);
        frame.rectangles = MakeRectangles(frame, logs, LongestLength, split, tuning, share);
        for (const Rectangle& r : frame.rectangles)
            NoteRectangle(frame, r);
    };
    if (threads < 3) {
        intervals(threads);
        AddResidues(frame, tuning, threads);
        return frame;
    }
    // The residues on a third of the threads meanwhile: they write only
    // the frame's residues, offsets and the residues' shifts.
    const unsigned third = threads / 3;
    RunWorkers(
        2,
        [&](unsigned task, std::stop_token) {
            if (task == 0)
                AddResidues(frame, tuning, third);
            else
                intervals(threads - third);
        },
        {});
    return frame;
}

// ---------------------------------------------------------------------------
// Passes: the lattice offsets (u, v) that can put a residue's point in the
// window with j' in range
// ---------------------------------------------------------------------------

struct Pass {
    int64_t c; // u q_k + v q_(k+1): j' = c - s_r
    int64_t d; // u theta_k + v theta_(k+1) in units: the point's phase = t_r + d
    uint32_t first, last; // the residues (by t) whose point can lie in the window
};

// A pass's residues are cut into pieces of this many, the unit of work of
// the threads: a walk has from a few passes to a few hundred.
constexpr uint32_t ResiduesPerWork = 8192;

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
            // The residues with a phase t_r + d in the window, by t.
            const BigVector<Residue>& residues = frame.residues;
            const auto first = std::lower_bound(residues.begin(), residues.end(), frame.windowLow - d,
                                                [](const Residue& r, int64_t t) { return r.t < t; });
            const auto last = std::upper_bound(first, residues.end(), frame.windowHigh - d,
                                               [](int64_t t, const Residue& r) { return t < r.t; });
            for (auto at = first; at < last; at += std::min<ptrdiff_t>(ResiduesPerWork, last - at)) {
                const auto end = at + std::min<ptrdiff_t>(ResiduesPerWork, last - at);
                passes.push_back({c, d, static_cast<uint32_t>(at - residues.begin()),
                                  static_cast<uint32_t>(end - residues.begin())});
            }
        }
    }
    return passes;
}

// Calls take(point phase, j', residue) for every point of the pass: the
// residues' phases are sorted, so the points come in increasing phase.
template <typename Take>
void WalkPass(const Frame& frame, const Pass& pass, int64_t jLow, int64_t jHigh, Take take)
{
    const Residue* residues = frame.residues.data();
    const uint64_t width = static_cast<uint64_t>(jHigh - jLow);
    for (uint32_t i = pass.first; i < pass.last; ++i) {
        const Residue& r = residues[i];
        const int64_t j = pass.c - r.s;
        if (static_cast<uint64_t>(j - jLow) < width)
            take(r.t + pass.d, j, r);
    }
}

// Whether F(K) of a rectangle's point has its value in the rectangle's piece
// [p + i / 2^e, p + (i + 1) / 2^e): MPFR.
bool InPiece(uint64_t p, uint32_t piece, int pieceLog2, uint64_t k)
{
    const uint64_t lowNumerator = (p << pieceLog2) + piece;
    return FirstNineValueAtLeast(k, lowNumerator, pieceLog2) && !FirstNineValueAtLeast(k, lowNumerator + 1, pieceLog2);
}

bool InPiece(const Rectangle& r, uint64_t k)
{
    return InPiece(r.value, r.piece, r.pieceLog2, k);
}


uint64_t PointK(const Frame& frame, const Residue& residue, int64_t j, int64_t s)
{
    return frame.offsets[residue.rank] + static_cast<uint64_t>(j + s) * Period;
}

// ---------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------

// The rectangles' phase ends sorted, the depth of the intervals after each,
// a bucket table for the rank of a phase, and the rectangles by shift for
// the sweep.
struct CountIndex {
    BigVector<int64_t> end;      // sorted
    BigVector<uint32_t> owner;   // rectangle * 2 + (1 for an upper end)
    BigVector<int32_t> depth;    // depth[i]: intervals containing a phase just above end[i - 1]
    BigVector<uint32_t> bucket;  // first end at or above the bucket's start
    int bucketShift = 0;
    BigVector<int32_t> sDescending;    // the rectangles' shifts, in decreasing order
    // For each end in `end`'s order: 2 * (its rectangle's place in
    // sDescending) + 1 for an upper end.
    BigVector<uint32_t> endKey;
};

// A rectangle end's phase and code (2 i for rectangle i's lower end, 2 i + 1
// for its upper), and a rectangle's shift and index: plain structs, which
// the arrays leave unzeroed until they are filled.
struct EndCode {
    int64_t end;
    uint32_t code;
};
struct ShiftIndex {
    int32_t s;
    uint32_t index;
};

CountIndex MakeCountIndex(const Frame& frame, unsigned threads)
{
    CountIndex index;
    const size_t m = frame.rectangles.size();
    BigVector<EndCode> ends(2 * m);
    ParallelFor(threads, m, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            ends[2 * i] = {frame.rectangles[i].low, static_cast<uint32_t>(2 * i)};
            ends[2 * i + 1] = {frame.rectangles[i].high, static_cast<uint32_t>(2 * i + 1)};
        }
    });
    // Stable: equal ends stay in the order of their codes.
    BucketSortSigned(ends, [](const EndCode& e) { return e.end; }, InParallel(threads));
    index.end.resize(ends.size());
    index.owner.resize(ends.size());
    index.depth.resize(ends.size() + 1);
    ParallelFor(threads, ends.size(), 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            index.end[i] = ends[i].end;
            index.owner[i] = ends[i].code;
        }
    });
    index.depth[0] = 0;
    for (size_t i = 0; i < ends.size(); ++i)
        index.depth[i + 1] = index.depth[i] + ((ends[i].code & 1u) ? -1 : 1);
    BigVector<EndCode>().swap(ends);
    // About two buckets an end; each bucket's first end found by a search,
    // the buckets shared among the threads.
    const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
    while ((span >> index.bucketShift) > 2 * index.end.size() + 1)
        ++index.bucketShift;
    const size_t buckets = static_cast<size_t>(span >> index.bucketShift) + 1;
    index.bucket.resize(buckets + 1);
    ParallelFor(threads, buckets + 1, 65536, [&](size_t begin, size_t end) {
        const auto startOf = [&](size_t b) {
            return frame.windowLow + static_cast<int64_t>(static_cast<uint64_t>(b) << index.bucketShift);
        };
        size_t e = static_cast<size_t>(std::lower_bound(index.end.begin(), index.end.end(), startOf(begin)) -
                                       index.end.begin());
        for (size_t b = begin; b < end; ++b) {
            while (e < index.end.size() && index.end[e] < startOf(b))
                ++e;
            index.bucket[b] = static_cast<uint32_t>(e);
        }
    });
    BigVector<ShiftIndex> byS(m);
    ParallelFor(threads, m, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            byS[i] = {frame.rectangles[i].s, static_cast<uint32_t>(i)};
    });
    BucketSortSigned(byS, [](const ShiftIndex& r) { return -int64_t{r.s}; }, InParallel(threads));
    index.sDescending.resize(m);
    BigVector<uint32_t> place(m);
    ParallelFor(threads, m, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            place[byS[i].index] = static_cast<uint32_t>(i);
            index.sDescending[i] = byS[i].s;
        }
    });
    index.endKey.resize(index.owner.size());
    ParallelFor(threads, index.owner.size(), 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            index.endKey[i] = 2 * place[index.owner[i] >> 1] | (index.owner[i] & 1u);
    });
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
    int64_t d;        // counts the rectangles with s >= d
    uint32_t rank;    // of the point's phase
    int16_t sign;
    uint16_t segment; // of d (SweepSegments)
};

// One thread's share of a count. Its queries go into one array as they are
// made, then are put in order of segment in place: one large block a
// thread, where an array for each thread and segment would be hundreds of
// small ones, each page of them faulted in one by one.
struct CountWork {
    int64_t total = 0;
    int64_t corrections = 0;
    uint64_t points = 0;
    uint64_t nearTies = 0;
    size_t expectedQueries = 0;
    BigVector<Query> queries;
    std::vector<size_t> segmentStart; // segment g's are queries[segmentStart[g], segmentStart[g + 1])
};

// A thread's queries in order of segment, in place: a counting pass, then
// each query swapped into its segment's part (the order within a segment
// is the sweep's to make).
void FileQueries(CountWork& work, size_t segments)
{
    BigVector<Query>& queries = work.queries;
    std::vector<size_t>& start = work.segmentStart;
    start.assign(segments + 1, 0);
    for (const Query& q : queries)
        ++start[q.segment + 1u];
    for (size_t g = 0; g < segments; ++g)
        start[g + 1] += start[g];
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t g = 0; g < segments; ++g)
        while (next[g] < start[g + 1]) {
            Query q = queries[next[g]];
            while (q.segment != g)
                std::swap(q, queries[next[q.segment]++]);
            queries[next[g]++] = q;
        }
}

// The segments of d a sweep is cut into: (low, high] for each, the segments
// of higher d first; d spread evenly over the rectangles' shifts.
struct SweepSegments {
    std::vector<int64_t> high; // high[g]; high[g + 1] is segment g's low
    size_t Of(int64_t d) const
    {
        // The last g with d <= high[g].
        size_t g = static_cast<size_t>(std::upper_bound(high.begin(), high.end() - 1, d, std::greater<int64_t>()) - high.begin());
        return g - 1;
    }
    size_t Count() const { return high.size() - 1; }
};

SweepSegments MakeSweepSegments(int64_t sMin, int64_t sMax, unsigned threads)
{
    // A segment a thread, up to 16; four at least, which one thread sweeps
    // in turn faster than it sweeps one.
    const int64_t segments = std::clamp<int64_t>(threads, 4, 16);
    const int64_t span = sMax - sMin + 1;
    SweepSegments s;
    for (int64_t g = 0; g <= segments; ++g)
        s.high.push_back(sMax - span * g / segments);
    return s;
}

// The queries of every thread at once, by segments of d that the threads
// take in turn. A query (d, rank) counts the rectangles of s >= d that
// contain its phase: those whose lower end, less those whose upper end, lies
// among the first `rank` ends. A segment splits them in two:
// - the rectangles of s at or above every d of the segment, the same for
//   all its queries: one pass over the ends in order, with the queries in
//   order of rank, adds them up;
// - the rectangles of s within the segment's d: a Fenwick tree over their
//   ends alone (some tens of thousands, a tree that stays in the core's
//   cache), entered in decreasing s as the queries go in decreasing d, each
//   query's rank taken to its rank among those ends in the same pass.
// A tree over every end would be megabytes a segment, and a lookup in it
// misses the cache a dozen times. Returns the signed sum of the answers.
int64_t Sweep(const CountIndex& index, const std::vector<CountWork>& work, const SweepSegments& cuts, unsigned threads)
{
    const size_t n = index.end.size();
    const BigVector<int32_t>& shifts = index.sDescending;
    const size_t segments = cuts.Count();
    std::vector<int64_t> sums(segments, 0);
    std::atomic<size_t> next{0};
    RunWorkers(
        static_cast<unsigned>(std::min<size_t>(threads, segments)),
        [&](unsigned, std::stop_token) {
            for (size_t segment; (segment = next.fetch_add(1)) < segments;) {
                size_t count = 0;
                for (const CountWork& w : work)
                    count += w.segmentStart[segment + 1] - w.segmentStart[segment];
                BigVector<Query> queries;
                queries.reserve(count);
                for (const CountWork& w : work)
                    queries.insert(queries.end(), w.queries.begin() + static_cast<ptrdiff_t>(w.segmentStart[segment]),
                                   w.queries.begin() + static_cast<ptrdiff_t>(w.segmentStart[segment + 1]));
                if (queries.empty())
                    continue;
                BigVector<Query> scratch;
                RadixSort(queries, [](const Query& q) { return uint64_t{q.rank}; }, 0, KeyBits(0, n), scratch);
                int64_t dHigh = INT64_MIN, dLow = INT64_MAX;
                for (const Query& q : queries) {
                    dHigh = std::max(dHigh, q.d);
                    dLow = std::min(dLow, q.d);
                }
                // Rectangles [0, fixed) of sDescending have s >= every d here;
                // [fixed, entering) enter the tree one by one.
                const auto placeOf = [&](int64_t d) {
                    const auto at = std::partition_point(shifts.begin(), shifts.end(), [&](int32_t s) { return s >= d; });
                    return static_cast<uint32_t>(at - shifts.begin());
                };
                const uint32_t fixed = placeOf(dHigh), entering = placeOf(dLow);
                std::vector<uint32_t> local(2 * size_t{entering - fixed}); // an entering end's rank among them
                int64_t sum = 0;
                int64_t below = 0;     // the fixed rectangles' ends so far, signed
                uint32_t localEnds = 0; // the entering rectangles' ends so far
                const auto meet = [&](size_t e) {
                    const uint32_t key = index.endKey[e];
                    const uint32_t place = key >> 1;
                    if (place < fixed)
                        below += (key & 1u) ? -1 : 1;
                    else if (place < entering)
                        local[key - 2 * fixed] = localEnds++;
                };
                size_t e = 0;
                for (Query& q : queries) {
                    for (; e < q.rank; ++e)
                        meet(e);
                    sum += q.sign * below;
                    q.rank = localEnds;
                }
                for (; e < n; ++e) // the entering ends past every query's rank still need their ranks
                    meet(e);
                RadixSortSigned(queries, [](const Query& q) { return -q.d; }, scratch);
                std::vector<int32_t> tree(size_t{localEnds} + 1, 0);
                const auto add = [&](uint32_t position, int32_t delta) {
                    for (size_t i = position + 1; i <= localEnds; i += i & (0 - i))
                        tree[i] += delta;
                };
                uint32_t entered = fixed;
                for (const Query& query : queries) {
                    for (; entered < entering && shifts[entered] >= query.d; ++entered) {
                        add(local[2 * size_t{entered - fixed}], 1);
                        add(local[2 * size_t{entered - fixed} + 1], -1);
                    }
                    int64_t answer = 0;
                    for (size_t i = query.rank; i > 0; i -= i & (0 - i))
                        answer += tree[i];
                    sum += query.sign * answer;
                }
                sums[segment] = sum;
            }
        },
        {});
    int64_t total = 0;
    for (const int64_t sum : sums)
        total += sum;
    return total;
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
        const bool truth = InPiece(rect, PointK(frame, residue, j, rect.s));
        work.corrections += static_cast<int64_t>(truth) - static_cast<int64_t>(raw);
        ++work.nearTies;
    };
    for (uint32_t i = rank; i > 0 && phase - index.end[i - 1] < frame.margin; --i)
        decide(index.owner[i - 1]);
    for (uint32_t i = rank; i < index.end.size() && index.end[i] - phase < frame.margin; ++i)
        decide(index.owner[i]);
}

void CountPasses(const Frame& frame, const CountIndex& index, const std::vector<Pass>& passes,
                 std::atomic<size_t>& nextPass, int64_t j0, int64_t j1, bool middle, const SweepSegments& cuts,
                 std::stop_token stop, CountWork& work)
{
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const int64_t sMin = frame.sMin, sMax = frame.sMax;
    work.queries.clear();
    work.queries.reserve(work.expectedQueries);
    const auto query = [&](int64_t d, uint32_t rank, int16_t sign) {
        work.queries.push_back({d, rank, sign, static_cast<uint16_t>(cuts.Of(d))});
    };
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
                query(d0, rank, 1);
            if (d1 <= sMin && middle)
                work.total -= index.depth[rank];
            else if (d1 <= sMax)
                query(d1, rank, -1);
        });
    }
    FileQueries(work, cuts.Count());
}

// The passes are walked in batches whose queries stay within about 128 MB.
constexpr size_t QueryBudget = size_t{1} << 23;

// At most how many queries the passes can make: two for each residue a pass
// meets whose j' can lie near either end of j.
uint64_t EdgeQueries(const Frame& frame, const std::vector<Pass>& passes, int64_t j0, int64_t j1)
{
    uint64_t queries = 0;
    for (const Pass& pass : passes) {
        // j' = c - s_r, s_r in [residueSMin, residueSMax]: the pass meets an
        // end's zone when some such j' lies within the rectangles' shifts of it.
        const int64_t jMin = pass.c - frame.residueSMax, jMax = pass.c - frame.residueSMin;
        const bool nearLow = jMax >= j0 - frame.sMax && jMin < j0 - frame.sMin;
        const bool nearHigh = jMax >= j1 - frame.sMax && jMin < j1 - frame.sMin;
        queries += static_cast<uint64_t>(pass.last - pass.first) * ((nearLow ? 1 : 0) + (nearHigh ? 1 : 0));
    }
    return queries;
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
    const double sumLength = 3.873e-4; // of the 9! intervals
    const double J = static_cast<double>(blocks);
    const double R = static_cast<double>(residues);
    Choice best{1, 0};
    double bestCost = INFINITY;
    for (size_t k = 0; k + 1 < c.size() && k <= MaxBasis; ++k) {
        const double s = static_cast<double>(c[k].q + c[k + 1].q);
        const double theta = std::fabs(ToDouble(c[k].theta)) + std::fabs(ToDouble(c[k + 1].theta));
        if (theta > 0.4)
            continue;
        for (int split = 0; split <= 4; ++split) {
            const double piece = LongestLength * std::ldexp(1.0, -split);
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

// The count's basis and pieces for a range of blocks, unless the tuning
// names them.
Choice CountChoice(uint64_t blocks, const LatticeTuning& tuning)
{
    const uint64_t residues = tuning.residues.empty() ? PeriodCandidateCount : tuning.residues.size();
    Choice choice = ChooseCountBasis(blocks, residues);
    if (tuning.basis >= 0)
        choice.k = tuning.basis;
    if (tuning.split >= 0)
        choice.split = tuning.split;
    return choice;
}

} // namespace

std::optional<uint64_t> CountBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                                             const LatticeTuning& tuning, LatticeStats* stats,
                                             const std::function<bool(double share)>& poll)
{
    if (firstBlock >= endBlock)
        return 0;
    const Choice choice = CountChoice(endBlock - firstBlock, tuning);
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    const Clock::time_point start = Clock::now();
    threads = std::max(1u, threads);
    const Frame frame = MakeFrame(choice.k, choice.split, tuning, threads);
    const CountIndex index = MakeCountIndex(frame, threads);
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const std::vector<Pass> passes = MakePasses(frame, j0 - frame.sMax, j1 - frame.sMin);
    const Clock::time_point setUp = Clock::now();
    double pointSeconds = 0, sweepSeconds = 0;

    threads = std::max(1u, threads);
    std::vector<CountWork> work(threads);
    int64_t swept = 0;
    uint64_t sweptQueries = 0;
    // Passes in batches: each batch's points, then one sweep of its queries.
    const uint64_t queryBound = EdgeQueries(frame, passes, j0, j1);
    const size_t batchPasses = std::max<size_t>(1, passes.size() * QueryBudget / std::max<uint64_t>(1, queryBound));
    const SweepSegments cuts = MakeSweepSegments(frame.sMin, frame.sMax, threads);
    for (CountWork& w : work)
        w.expectedQueries = static_cast<size_t>(std::min<uint64_t>(queryBound, QueryBudget) / threads * 5 / 4);
    for (size_t batch = 0; batch < passes.size(); batch += batchPasses) {
        const std::vector<Pass> some(passes.begin() + static_cast<ptrdiff_t>(batch),
                                     passes.begin() + static_cast<ptrdiff_t>(std::min(passes.size(), batch + batchPasses)));
        std::atomic<size_t> nextPass{0};
        const Clock::time_point walkStart = Clock::now();
        const bool finished = RunWorkers(
            threads,
            [&](unsigned t, std::stop_token stop) {
                CountPasses(frame, index, some, nextPass, j0, j1, tuning.middle, cuts, stop, work[t]);
            },
            [&] {
                const double done = static_cast<double>(batch + std::min(nextPass.load(), some.size()));
                return !poll || poll(done / static_cast<double>(std::max<size_t>(1, passes.size())));
            });
        if (!finished)
            return std::nullopt;
        const Clock::time_point walked = Clock::now();
        pointSeconds += seconds(walkStart, walked);
        for (const CountWork& w : work)
            sweptQueries += w.queries.size();
        swept += Sweep(index, work, cuts, threads);
        sweepSeconds += seconds(walked, Clock::now());
    }

    int64_t total = swept;
    LatticeStats s;
    s.basis = choice.k;
    s.split = choice.split;
    s.rectangles = frame.rectangles.size();
    s.sweptQueries = sweptQueries;
    s.setupSeconds = seconds(start, setUp);
    s.pointSeconds = pointSeconds;
    s.sweepSeconds = sweepSeconds;
    for (const CountWork& w : work) {
        total += w.total + w.corrections;
        s.points += w.points;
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
    int32_t s;      // a listing's bases keep |s| < 2^31
    uint32_t value; // its arrangement p
};

struct ListingFrame {
    Frame frame;
    std::vector<uint32_t> last9; // F(r) mod 10^9 by the offset's rank
    BigVector<ListedRectangle> byLow;
    std::vector<uint32_t> bucket; // first of byLow at or above the bucket's start
    int bucketShift = 0;
};

namespace {

// The listing's basis for pieces of `blocks` blocks: the fewest points and
// rectangle checks a hit.
int ChooseListBasis(uint64_t blocks)
{
    const std::vector<Convergent>& c = TheConvergents();
    const double J = static_cast<double>(blocks);
    int best = 1;
    double bestCost = INFINITY;
    for (size_t k = 0; k + 1 < c.size() && k <= MaxBasis; ++k) {
        const double s = static_cast<double>(c[k].q + c[k + 1].q);
        const double theta = std::fabs(ToDouble(c[k].theta)) + std::fabs(ToDouble(c[k + 1].theta));
        if (theta > 0.4)
            continue;
        const double window = theta + LongestLength;
        const double candidates = 362880.0 * (LongestLength / theta) + 1;
        const double cost = (J + s) * window * (8 + 3 * candidates);
        if (cost < bestCost) {
            bestCost = cost;
            best = static_cast<int>(k);
        }
    }
    return best;
}

} // namespace

std::shared_ptr<const ListingFrame> MakeListingFrame(uint64_t blocksPerPiece, unsigned threads, const LatticeTuning& tuning)
{
    auto listing = std::make_shared<ListingFrame>();
    const int k = tuning.basis >= 0 ? tuning.basis : ChooseListBasis(blocksPerPiece);
    Frame& frame = listing->frame;
    {
        const ArrangementLogs logs = MakeArrangementLogs(threads);
        StartFrame(frame, k, LongestLength, tuning);
        const BigVector<Rectangle> rectangles = MakeRectangles(frame, logs, LongestLength, 0, tuning, threads);
        listing->byLow.reserve(rectangles.size());
        for (const Rectangle& r : rectangles) {
            NoteRectangle(frame, r);
            listing->byLow.push_back({r.low, r.high, r.s, r.value});
        }
    }
    BucketSortSigned(listing->byLow, [](const ListedRectangle& r) { return r.low; }, InParallel(threads));
    AddResidues(frame, tuning, threads);
    listing->last9.reserve(frame.offsets.size());
    for (const uint32_t r : frame.offsets)
        listing->last9.push_back(LastNineAtOffset(r));
    const size_t m = listing->byLow.size();
    const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
    while ((span >> listing->bucketShift) > m + 1)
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
    return listing;
}

// The points' hits go to each thread's run, counted by block as they go;
// then the runs are scattered into one array by block (a counting sort, each
// thread its own run) and each block's few hundred hits sorted, the blocks
// shared among the threads.
void ListBlocks(const ListingFrame& listing, uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                ListedHits& out, std::vector<BigVector<uint64_t>>& runs, LatticeStats* stats)
{
    constexpr int BlockShift = ListedHits::RankBits + ListedHits::RectangleBits;
    const Frame& frame = listing.frame;
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const size_t blocks = static_cast<size_t>(endBlock - firstBlock);
    const std::vector<Pass> passes = firstBlock < endBlock ? MakePasses(frame, jLow, jHigh) : std::vector<Pass>{};
    threads = std::max(1u, threads);
    out.firstBlock = firstBlock;
    runs.resize(threads);
    std::vector<uint32_t> perBlock(threads * blocks, 0); // [thread][block]
    std::vector<LatticeStats> counts(threads);
    std::atomic<size_t> nextPass{0};
    const int64_t margin = frame.margin;
    const int64_t reach = frame.maxLength + margin; // a rectangle that may hold a phase starts this close below it
    const ListedRectangle* rects = listing.byLow.data();
    const uint32_t m = static_cast<uint32_t>(listing.byLow.size());
    const auto generate = [&](unsigned t) {
        BigVector<uint64_t>& hits = runs[t];
        hits.clear();
        // About 220 hits a block, shared among the threads: room for a
        // little more, so that the run seldom grows.
        hits.reserve(blocks * 240 / threads);
        uint32_t* count = perBlock.data() + t * blocks;
        LatticeStats& stat = counts[t];
        for (;;) {
            const size_t p = nextPass.fetch_add(1, std::memory_order_relaxed);
            if (p >= passes.size())
                break;
            WalkPass(frame, passes[p], jLow, jHigh, [&](int64_t phase, int64_t j, const Residue& residue) {
                ++stat.points;
                const int64_t from = std::max(phase - reach, frame.windowLow);
                uint32_t i = listing.bucket[static_cast<size_t>(static_cast<uint64_t>(from - frame.windowLow) >>
                                                                listing.bucketShift)];
                for (; i < m && rects[i].low < phase + margin; ++i) {
                    const ListedRectangle& rect = rects[i];
                    if (rect.low <= phase - reach || rect.high - phase <= -margin ||
                        !(j0 - j <= rect.s && rect.s < j1 - j))
                        continue;
                    bool in = phase - rect.low >= margin && rect.high - phase >= margin;
                    if (!in) {
                        ++stat.nearTies;
                        in = InPiece(rect.value, 0, 0, PointK(frame, residue, j, rect.s));
                    }
                    if (in) {
                        const uint64_t block = static_cast<uint64_t>(j + rect.s - j0);
                        hits.push_back(block << BlockShift | uint64_t{residue.rank} << ListedHits::RectangleBits | i);
                        ++count[block];
                    }
                }
            });
        }
    };
    RunWorkers(threads, [&](unsigned t, std::stop_token) { generate(t); }, {});

    // Where each thread's hits of each block go.
    std::vector<size_t> blockStart(blocks + 1, 0);
    size_t total = 0;
    for (size_t b = 0; b < blocks; ++b) {
        blockStart[b] = total;
        for (unsigned t = 0; t < threads; ++t) {
            const uint32_t n = perBlock[t * blocks + b];
            perBlock[t * blocks + b] = static_cast<uint32_t>(total - blockStart[b]);
            total += n;
        }
    }
    blockStart[blocks] = total;
    out.hits.resize(total);
    RunWorkers(
        threads,
        [&](unsigned t, std::stop_token) {
            uint32_t* at = perBlock.data() + t * blocks;
            for (const uint64_t hit : runs[t]) {
                const size_t block = static_cast<size_t>(hit >> BlockShift);
                out.hits[blockStart[block] + at[block]++] = hit;
            }
        },
        {});
    constexpr size_t BlocksPerTask = 64;
    std::atomic<size_t> nextBlock{0};
    RunWorkers(
        threads,
        [&](unsigned, std::stop_token) {
            for (;;) {
                const size_t b0 = nextBlock.fetch_add(BlocksPerTask, std::memory_order_relaxed);
                if (b0 >= blocks)
                    break;
                for (size_t b = b0; b < std::min(blocks, b0 + BlocksPerTask); ++b)
                    std::sort(out.hits.begin() + static_cast<ptrdiff_t>(blockStart[b]),
                              out.hits.begin() + static_cast<ptrdiff_t>(blockStart[b + 1]));
            }
        },
        {});
    if (stats != nullptr) {
        *stats = LatticeStats{};
        stats->basis = frame.basis.k;
        stats->rectangles = m;
        for (const LatticeStats& c : counts) {
            stats->points += c.points;
            stats->nearTies += c.nearTies;
        }
    }
}

Hit UnpackHit(const ListingFrame& listing, const ListedHits& hits, uint64_t packed)
{
    constexpr int BlockShift = ListedHits::RankBits + ListedHits::RectangleBits;
    const uint64_t block = hits.firstBlock + (packed >> BlockShift);
    const uint32_t rank = static_cast<uint32_t>(packed >> ListedHits::RectangleBits) & ((1u << ListedHits::RankBits) - 1);
    const uint32_t rectangle = static_cast<uint32_t>(packed) & ((1u << ListedHits::RectangleBits) - 1);
    return {block * Period + listing.frame.offsets[rank], listing.byLow[rectangle].value, listing.last9[rank]};
}

int WalkPoints(uint64_t firstBlock, uint64_t endBlock, const LatticeTuning& tuning,
               const std::function<void(uint32_t r, int64_t j, int64_t phase)>& take)
{
    const Choice choice = CountChoice(endBlock - firstBlock, tuning);
    const Frame frame = MakeFrame(choice.k, choice.split, tuning, 1);
    const int64_t jLow = static_cast<int64_t>(firstBlock) - frame.sMax, jHigh = static_cast<int64_t>(endBlock) - frame.sMin;
    for (const Pass& pass : MakePasses(frame, jLow, jHigh))
        WalkPass(frame, pass, jLow, jHigh,
                 [&](int64_t phase, int64_t j, const Residue& r) { take(frame.offsets[r.rank], j, phase); });
    return frame.shift;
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
