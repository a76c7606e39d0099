// Hits gathered for Python in one block of the module's own memory, grown
// with realloc (which moves a large block's pages rather than copying
// them, so that a listing of 10^7 hits costs its 16 bytes a hit and no
// copies), then handed to numpy as the memory under a structured array
// (fields k uint64, first9 uint32, last9 uint32: no Python object per hit;
// with wide=True, k_hi and k_lo uint64 for K past 2^64, 24 bytes a hit),
// or made into a list of (k, first9, last9) tuples.
#pragma once

#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace torvane_py {

namespace py = pybind11;

// A hit of an array of wide=True: K's high and low 64 bits, then the
// digits (numpy's fields k_hi, k_lo, first9, last9).
struct WideRow {
    uint64_t k_hi;
    uint64_t k_lo;
    uint32_t first9;
    uint32_t last9;
};

// Items (torvane::Hit, torvane::wide::Hit, WideRow) in one block of memory.
template <class Item>
class HitBufferOf {
public:
    HitBufferOf() noexcept = default;
    ~HitBufferOf();
    HitBufferOf(HitBufferOf&& other) noexcept;
    HitBufferOf& operator=(HitBufferOf&& other) noexcept;
    HitBufferOf(const HitBufferOf&) = delete;
    HitBufferOf& operator=(const HitBufferOf&) = delete;

    // Room for at least more hits past size(): the capacity at least
    // doubles when it grows. Throws std::bad_alloc.
    void Reserve(size_t more);
    void Append(const Item* hits, size_t n);
    // The room past size(), and n hits written there.
    Item* end() noexcept { return data_ + size_; }
    size_t room() const noexcept { return capacity_ - size_; }
    void Grew(size_t n) noexcept { size_ += n; }
    // Gives back the room past size().
    void Fit() noexcept;

    Item* data() noexcept { return data_; }
    const Item* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    Item* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

using HitBuffer = HitBufferOf<torvane::Hit>;
using WideHitBuffer = HitBufferOf<torvane::wide::Hit>;
using WideRowBuffer = HitBufferOf<WideRow>;

// Every hit of [from, below) by the library's for_each_hit, the GIL let go
// meanwhile (options.poll takes it to look at Ctrl+C): the 64-bit call
// (below <= 2**64 - 1), or the wide one for any range.
HitBuffer ListHits(const char* function, uint64_t from, uint64_t below, const torvane::Options& options);
WideHitBuffer ListWideHits(const char* function, torvane::uint128 from, torvane::uint128 below,
                           const torvane::Options& options);

// The hits as a list of (k, first9, last9); Ctrl+C heeded while it is made.
py::list ToList(const HitBuffer& hits);
py::list ToList(const WideHitBuffer& hits);
// A new reference to the tuple (k, first9, last9), or null with a Python
// error set.
PyObject* HitTuple(const torvane::Hit& hit);
PyObject* HitTuple(const torvane::wide::Hit& hit);

// A hit of an array of wide=True.
WideRow RowOf(const torvane::wide::Hit& hit);

// The hits as a structured numpy array over their own memory, which the
// array then owns: fields k, first9 and last9, or (rows) k_hi, k_lo,
// first9 and last9. numpy is imported here, and only here.
py::object ToArray(HitBuffer&& hits);
py::object ToArray(WideRowBuffer&& rows);
// numpy, imported, for a call that will make arrays: ImportError now, not
// later.
py::module_ ImportNumpy();

// The types that hold an array's hits (private: _HitBuffer, _WideRowBuffer).
void RegisterHitBuffer(py::module_& module);

} // namespace torvane_py
