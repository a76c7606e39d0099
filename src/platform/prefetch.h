// A hint that memory will soon be read, for walks whose reads land all over
// arrays of megabytes: asked for some steps ahead, a line is in the cache
// when its step comes. Where the compiler offers no such hint it is nothing.
#pragma once

namespace torvane::detail {

inline void Prefetch(const void* address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

} // namespace torvane::detail
