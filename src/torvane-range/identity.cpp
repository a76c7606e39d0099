// A run's identity in messages (identity.h).
#include "identity.h"

namespace torvane::range {

std::string Describe(const RunIdentity& identity)
{
    return RangeOptionsText(identity.Range()) + " --ends " + NameOf(identity.ends) + ", " + NameOf(identity.format) +
           ", version " + identity.version;
}

} // namespace torvane::range
