// Counts by units (count_job.h).
#include "count_job.h"

#include "engine.h"
#include "record.h"

#include <algorithm>
#include <chrono>

namespace torvane::range {

bool CountsByUnits(const RangeOptions& options)
{
    return options.count && !In64({options.from, options.below});
}

JobUnits UnitsOf(const torvane::wide::CountJob& job, KNumber shard, KNumber shards)
{
    // The library numbers parts from 0, so shard 1 of 4 is part 0 of 4. The bounds on shard and
    // shards let both fit in one word.
    const torvane::wide::CountJob::Units part = job.part(low_word(shard - 1), low_word(shards));
    return {job.road(), job.units(), part.first, part.end};
}

std::string UnitsDiffer(const torvane::wide::CountJob& job, const JobUnits& recorded)
{
    if (recorded.road == job.road() && recorded.units == job.units())
        return "";
    return "units " + std::to_string(recorded.units) + " by " + recorded.road + ", but this torvane-range cuts the " +
           "count into " + std::to_string(job.units()) + " by " + job.road();
}

bool RecordUnits(const Record& record, JobUnits* units, std::string* why)
{
    *units = JobUnits{};
    // A single one of the four fields is enough to call for them all, so a damaged record is
    // refused and not taken for a run without units.
    const bool any = record.Find("road") != nullptr || record.Find("units") != nullptr ||
                     record.Find("unit_from") != nullptr || record.Find("unit_below") != nullptr;
    if (!any)
        return true;
    // The bounds must satisfy from <= below <= units. With 8 units, 2 to 4 passes, 3 to 3 is an
    // empty part and passes, and 6 to 9 fails.
    if (!record.String("road", &units->road) || !record.Number("units", &units->units) ||
        !record.Number("unit_from", &units->from) || !record.Number("unit_below", &units->below) ||
        units->road.empty() || units->units == 0 || units->from > units->below || units->below > units->units) {
        *units = JobUnits{};
        *why = "not a record of torvane-range's: its road, units, unit_from and unit_below are not those of a count "
               "by units";
        return false;
    }
    return true;
}

double UnitSteps::Done(double stepShare) const
{
    // A run without units is done from the start, and this also avoids dividing by zero.
    if (below <= from)
        return 1;
    // For units 100 to 200 with the step 120 to 140 half done, this is 20 + 0.5 x 20 = 30, a share
    // of 0.3.
    const double done = static_cast<double>(stepFrom - from) + stepShare * static_cast<double>(stepBelow - stepFrom);
    return done / static_cast<double>(below - from);
}

bool CountInSteps(const torvane::wide::CountJob& job, torvane::wide::CountJob::Progress* done, uint64_t below,
                  unsigned threads, UnitSteps* steps,
                  const std::function<bool(const torvane::wide::CountJob::Progress&)>& saved)
{
    // A step of a second or more, and at most some eight: the state is saved
    // that often, and a stop loses nothing (the library keeps the units done
    // before it).
    using Clock = std::chrono::steady_clock;
    // At least 1, since steps of zero units would never reach below.
    uint64_t size = std::max(1u, threads);
    while (done->reached < below) {
        // The step is set before counting starts, because the job's poll works out its share from
        // it meanwhile.
        steps->stepFrom = done->reached;
        // Taking the smaller of size and what is left keeps the sum from passing below, and so
        // from overflowing.
        steps->stepBelow = done->reached + std::min(size, below - done->reached);
        const Clock::time_point start = Clock::now();
        job.count(*done, steps->stepBelow);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!saved(*done))
            return false;
        // With 4 threads the steps grow 4, 8, 16 while they take under a second. Halving stops at
        // the starting size, so each thread can still have a unit.
        if (seconds < 1 && size < below)
            size *= 2;
        else if (seconds > 8 && size > std::max(1u, threads))
            size /= 2;
    }
    return true;
}

} // namespace torvane::range
