// Hits gathered for Python in one block of the module's own memory, grown
// with realloc (which moves a large block's pages rather than copying
// them, so that a listing of 10^7 hits costs its 16 bytes a hit and no
// copies), then handed to numpy as the memory under a structured array
// (fields k uint64, first9 uint32, last9 uint32: no Python object per hit),
// or made into a list of (k, first9, last9) tuples.
#pragma once

#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace torvane_py {

namespace py = pybind11;

class HitBuffer {
public:
    HitBuffer() noexcept = default;
    ~HitBuffer();
    HitBuffer(HitBuffer&& other) noexcept;
    HitBuffer& operator=(HitBuffer&& other) noexcept;
    HitBuffer(const HitBuffer&) = delete;
    HitBuffer& operator=(const HitBuffer&) = delete;

    // Room for at least more hits past size(): the capacity at least
    // doubles when it grows. Throws std::bad_alloc.
    void Reserve(size_t more);
    void Append(const torvane::Hit* hits, size_t n);
    // The room past size(), and n hits written there.
    torvane::Hit* end() noexcept { return data_ + size_; }
    size_t room() const noexcept { return capacity_ - size_; }
    void Grew(size_t n) noexcept { size_ += n; }
    // Gives back the room past size().
    void Fit() noexcept;

    torvane::Hit* data() noexcept { return data_; }
    const torvane::Hit* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    torvane::Hit* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Every hit of [from, below) by the library's for_each_hit, the GIL let go
// meanwhile (options.poll takes it to look at Ctrl+C).
HitBuffer ListHits(const char* function, uint64_t from, uint64_t below, const torvane::Options& options);

// The hits as a list of (k, first9, last9); Ctrl+C heeded while it is made.
py::list ToList(const HitBuffer& hits);
// A new reference to the tuple (k, first9, last9), or null with a Python
// error set.
PyObject* HitTuple(const torvane::Hit& hit);

// The hits as a structured numpy array over their own memory, which the
// array then owns. numpy is imported here, and only here.
py::object ToArray(HitBuffer&& hits);
// numpy, imported, for a call that will make arrays: ImportError now, not
// later.
py::module_ ImportNumpy();

// The type that holds an array's hits (private: _HitBuffer).
void RegisterHitBuffer(py::module_& module);

} // namespace torvane_py
