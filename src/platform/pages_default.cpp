// Large blocks elsewhere: the ordinary heap.
#include "pages.h"

#include <cstdlib>

namespace torvane::detail {

void* AllocatePages(size_t bytes)
{
    return std::malloc(bytes);
}

void ReleasePages(void* block, size_t)
{
    std::free(block);
}

} // namespace torvane::detail
