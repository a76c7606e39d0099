// The passes of a walk: each lattice offset (u, v) of the basis that can put
// some residue's point into the window with j' in range, with the run of
// residues (sorted by phase) whose point it can put there. Walking a pass is
// then one sequential read of those residues (WalkPass, in
// lattice_internal.h); the count and the listing share the passes out among
// their threads. Here too the MPFR test of a point near a rectangle's end.
#include "lattice_internal.h"

#include "certify.h"

#include <algorithm>
#include <cmath>

namespace torvane::detail {
namespace lattice {
namespace {

// A pass's residues are cut into pieces of this many, the unit of work of
// the threads: each offset (u, v) a walk meets, from a few to some hundreds
// of them, makes up to 70 passes, under two hundred to a few thousand in
// all for the bases the cost model takes.
constexpr uint32_t ResiduesPerWork = 8192;

} // namespace

// The (u, v) lie in a parallelogram, bounded here in doubles, which err by
// far less than the slack of 2 on each side, so the box is a superset; each
// pass is then held to the exact bounds.
std::vector<Pass> MakePasses(const Frame& frame, int64_t jLow, int64_t jHigh)
{
    return MakePasses(frame, std::span<const Residue>(frame.residues.data(), frame.residues.size()), jLow, jHigh);
}

std::vector<Pass> MakePasses(const Frame& frame, std::span<const Residue> residues, int64_t jLow, int64_t jHigh)
{
    std::vector<Pass> passes;
    if (residues.empty() || jLow >= jHigh)
        return passes;
    const Basis& b = frame.basis;
    const double unit = std::ldexp(1.0, frame.shift - 128);
    const double th0 = ToDouble(b.theta0), th1 = ToDouble(b.theta1);
    const int64_t tMin = residues.front().t, tMax = residues.back().t;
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

bool InPiece(uint64_t p, uint32_t piece, int pieceLog2, uint128 k)
{
    const uint64_t lowNumerator = (p << pieceLog2) + piece;
    return FirstNineValueAtLeast(k, lowNumerator, pieceLog2) && !FirstNineValueAtLeast(k, lowNumerator + 1, pieceLog2);
}

} // namespace lattice

int WalkPoints(uint64_t firstBlock, uint64_t endBlock, const LatticeTuning& tuning,
               const std::function<void(uint32_t r, int64_t j, int64_t phase)>& take, const Origin& origin)
{
    using namespace lattice;
    const Choice choice = CountChoice(endBlock - firstBlock, tuning);
    const Frame frame = MakeFrame(choice.k, choice.split, tuning, 1, origin);
    const int64_t jLow = static_cast<int64_t>(firstBlock) - frame.sMax, jHigh = static_cast<int64_t>(endBlock) - frame.sMin;
    for (const Pass& pass : MakePasses(frame, jLow, jHigh))
        WalkPass(frame, pass, jLow, jHigh,
                 [&](int64_t phase, int64_t j, const Residue& r) { take(frame.offsets[r.rank], j, phase); });
    return frame.shift;
}

} // namespace torvane::detail
