// The choice of a walk's basis, and of how finely the count cuts its
// intervals, by a model of what each costs: a low k has small shifts but
// wide thetas, a wide window and many points a block; a high k a narrow
// window, but shifts that add up to q_k + q_(k+1) blocks to the walk and
// more points near the ends of j; finer pieces narrow the window at the
// price of more rectangles. Any choice gives the same count and the same
// hits; the model only makes it fast.
#include "lattice_internal.h"

#include "arrangement_ends.h"
#include "period_list.h"

#include <algorithm>
#include <cmath>

namespace torvane::detail::lattice {
namespace {

// The basis k and split of least cost(s, theta, piece), over the bases a
// walk may take and the splits 0 to maxSplit: s = q_k + q_(k+1) bounds the
// shifts, theta = |theta_k| + |theta_(k+1)| the reduced phases' spread and
// piece = LongestLength / 2^split the longest piece of an interval.
template <typename Cost>
Choice ChooseBasis(int maxSplit, Cost cost)
{
    const std::vector<Convergent>& c = TheConvergents();
    Choice best{1, 0};
    double bestCost = INFINITY;
    for (size_t k = 0; k + 1 < c.size() && k <= MaxBasis; ++k) {
        const double s = static_cast<double>(c[k].q + c[k + 1].q);
        const double theta = std::fabs(ToDouble(c[k].theta)) + std::fabs(ToDouble(c[k + 1].theta));
        if (theta > 0.4)
            continue;
        for (int split = 0; split <= maxSplit; ++split) {
            const double modelled = cost(s, theta, LongestLength * std::ldexp(1.0, -split));
            if (modelled < bestCost) {
                bestCost = modelled;
                best = {static_cast<int>(k), split};
            }
        }
    }
    return best;
}

} // namespace

Choice CountChoice(uint64_t blocks, const LatticeTuning& tuning)
{
    const uint64_t residues = tuning.residues.empty() ? PeriodCandidateCount : tuning.residues.size();
    const double sumLength = 3.873e-4; // of the 9! intervals
    const double J = static_cast<double>(blocks);
    const double R = static_cast<double>(residues);
    Choice choice = ChooseBasis(4, [&](double s, double theta, double piece) {
        const double rectangles = ArrangementCount + sumLength / piece;
        const double window = theta + piece;
        const double points = R * (J + s) * window;
        const double edge = R * std::min(2 * s, 2 * (J + s)) * window;
        // Nanoseconds: a point, a swept query, a rectangle's making and sweeping.
        return 8 * points + 60 * edge + 400 * rectangles;
    });
    if (tuning.basis >= 0)
        choice.k = tuning.basis;
    if (tuning.split >= 0)
        choice.split = tuning.split;
    return choice;
}

// The fewest points and rectangle checks a hit: the listing cuts no
// interval, and a point checks every rectangle whose lower end lies within
// the longest interval below it.
int ListBasis(uint64_t blocks, const LatticeTuning& tuning)
{
    if (tuning.basis >= 0)
        return tuning.basis;
    const double J = static_cast<double>(blocks);
    return ChooseBasis(0, [&](double s, double theta, double piece) {
        const double window = theta + piece;
        const double candidates = ArrangementCount * (piece / theta) + 1;
        return (J + s) * window * (8 + 3 * candidates);
    }).k;
}

} // namespace torvane::detail::lattice
