// Where no CPU kernel is built: the portable function only.
#include "sha256_blocks.h"

namespace torvane::range {

Sha256Blocks Sha256BlocksOfThisCpu()
{
    return nullptr;
}

} // namespace torvane::range
