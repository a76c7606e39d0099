// Large blocks on Linux: mapped anonymous memory, marked for transparent huge
// pages (2 MB), so that a first touch faults once for 512 ordinary pages.
// Where the kernel offers no huge pages the advice is ignored.
#include "pages.h"

#include <sys/mman.h>

namespace torvane::detail {

void* AllocatePages(size_t bytes)
{
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void ReleasePages(void* block, size_t bytes)
{
    munmap(block, bytes);
}

} // namespace torvane::detail
