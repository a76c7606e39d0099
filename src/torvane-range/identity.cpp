// A run's identity in messages (identity.h).
#include "identity.h"

namespace torvane::range {

std::string Describe(const RunIdentity& identity)
{
    std::string text = RangeOptionsText(identity.Range()) + " --ends " + NameOf(identity.ends) + ", " +
                       NameOf(identity.format) + ", version " + identity.version;
    // The end is exclusive: from 0, below 4, units 16 gives "units 0 to 4 of 16", which covers
    // units 0 to 3. With units 0 nothing is added.
    if (identity.job.Any())
        text += ", units " + std::to_string(identity.job.from) + " to " + std::to_string(identity.job.below) + " of " +
                std::to_string(identity.job.units) + " by " + identity.job.road;
    return text;
}

} // namespace torvane::range
