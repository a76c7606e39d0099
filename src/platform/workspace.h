// One block of memory that a walk carves into its typed arrays, made once
// and used again from phase to phase: the arrays of one phase lie where
// those of an earlier one lay, so that a count touches each page once
// rather than mapping and zeroing fresh ones for every array (on this
// project's machines a first touch costs more than the work done in it,
// and its time varies from run to run with the kernel's supply of pages).
// Large blocks come as huge pages where the system offers them (pages.h).
#pragma once

#include "pages.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace torvane::detail {

class Workspace {
public:
    Workspace() = default;
    // bytes of memory, untouched until written.
    explicit Workspace(size_t bytes) : words_((bytes + 7) / 8) {}

    size_t Bytes() const { return words_.size() * sizeof(uint64_t); }

    // count T's at the given byte offset, left unset (T is a plain struct
    // of at most 8-byte alignment): what lay there before ends. Throws
    // std::logic_error for an array past the block's end or misaligned.
    template <typename T>
    std::span<T> At(size_t offset, size_t count)
    {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> && alignof(T) <= 8);
        if (offset % alignof(T) != 0 || offset > Bytes() || count > (Bytes() - offset) / sizeof(T))
            throw std::logic_error("workspace: an array past the block's end");
        std::byte* const at = reinterpret_cast<std::byte*>(words_.data()) + offset;
        std::uninitialized_default_construct_n(reinterpret_cast<T*>(at), count);
        return {std::launder(reinterpret_cast<T*>(at)), count};
    }

private:
    BigVector<uint64_t> words_;
};

// The bytes an array of count T's takes, rounded up to 8.
template <typename T>
constexpr size_t BytesOf(size_t count)
{
    return (count * sizeof(T) + 7) / 8 * 8;
}

} // namespace torvane::detail
