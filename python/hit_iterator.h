// iter_hits: the library's pull iterator (torvane::HitRange) as a Python
// iterator, yielding (k, first9, last9) tuples or, given a batch, structured
// arrays of that many hits (the last may be shorter). The range's listing
// runs ahead on threads of the library's own by a few thousand hits at most,
// so memory stays bounded whatever the range; closing the iterator (close(),
// the end of a with block, or its last reference dropped) stops the listing
// and joins its threads.
#pragma once

#include "hit_buffer.h"

#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace torvane_py {

namespace py = pybind11;

class HitIterator {
public:
    // batch 0: tuples, one hit at a time; else arrays of batch hits.
    HitIterator(uint64_t from, uint64_t below, const torvane::Options& options, uint64_t batch);
    ~HitIterator();
    HitIterator(const HitIterator&) = delete;
    HitIterator& operator=(const HitIterator&) = delete;

    // The next tuple or array; StopIteration at the end, and from then on.
    py::object Next();
    // Stops the listing and joins its threads; the iterator ends. The GIL
    // is let go meanwhile.
    void Close();

private:
    py::object NextArray();
    // Runs pull with the GIL let go, as the only caller at a time; the
    // iterator closed when it throws.
    template <typename Pull>
    void Pulled(Pull&& pull);

    std::unique_ptr<torvane::HitRange> range_;
    uint64_t batch_;
    std::vector<torvane::Hit> pulled_; // tuples' hits: those from read_ to count_ wait
    size_t read_ = 0;
    size_t count_ = 0;
    bool busy_ = false; // Next() or Close() runs on some thread
};

void RegisterHitIterator(py::module_& module);

} // namespace torvane_py
