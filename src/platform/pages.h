// Memory for the walks' big arrays (tens of megabytes, written once and
// read a few times). On this project's machines the first touch of a 4 KB
// page costs about 4 microseconds, more than the work done in it, and a
// count touches some 400 MB: large blocks are asked for as huge pages where
// the system offers them (pages_linux.cpp), and come from the ordinary heap
// elsewhere (pages_default.cpp).
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvane::detail {

// bytes of memory, aligned for any type, or nullptr; ReleasePages gives it
// back. For blocks of LargeBlock bytes or more.
void* AllocatePages(size_t bytes);
void ReleasePages(void* block, size_t bytes);

inline constexpr size_t LargeBlock = size_t{2} << 20;

template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < LargeBlock)
            return static_cast<T*>(::operator new(bytes));
        if (void* block = AllocatePages(bytes))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < LargeBlock)
            ::operator delete(p);
        else
            ReleasePages(p, bytes);
    }
    // An element made without a value is left as its type leaves it, not
    // zeroed: the walks write every element of their arrays before they
    // read it, and zeroing a hundred megabytes on the calling thread, before
    // the threads fill them, cost a count tens of milliseconds.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

// A vector whose large buffers come from AllocatePages.
template <typename T>
using BigVector = std::vector<T, PageAllocator<T>>;

} // namespace torvane::detail
