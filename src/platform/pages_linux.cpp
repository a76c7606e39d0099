// Large blocks on Linux: mapped anonymous memory, marked for transparent huge
// pages (2 MB), so that a first touch faults once for 512 ordinary pages.
// The length is a whole number of huge pages, which the kernel then maps on
// a huge page's boundary; the tail past the block is never touched, so it
// costs address space only. Where the kernel offers no huge pages the advice
// is ignored.
#include "pages.h"

#include <sys/mman.h>

namespace torvane::detail {
namespace {

constexpr size_t HugePage = size_t{2} << 20;

size_t MappedLength(size_t bytes)
{
    return (bytes + HugePage - 1) / HugePage * HugePage;
}

} // namespace

void* AllocatePages(size_t bytes)
{
    const size_t length = MappedLength(bytes);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void ReleasePages(void* block, size_t bytes)
{
    munmap(block, MappedLength(bytes));
}

} // namespace torvane::detail
