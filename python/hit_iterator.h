// iter_hits: the library's pull iterator (torvane::HitRange, or past 2^64
// torvane::wide::HitRange) as a Python iterator, yielding (k, first9, last9)
// tuples or, given a batch, structured arrays of that many hits (the last
// may be shorter; with wide, fields k_hi and k_lo for K). The range's listing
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
    // batch 0: tuples, one hit at a time; else arrays of batch hits, of
    // fields k_hi and k_lo for K if wide. A range with below <= 2**64 - 1
    // is listed by the 64-bit HitRange, any other by the wide one.
    HitIterator(torvane::uint128 from, torvane::uint128 below, const torvane::Options& options, uint64_t batch,
                bool wide);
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
    // Up to capacity next hits into out, from whichever range it has; 0 at
    // the end. The GIL let go (by Pulled).
    size_t PullInto(torvane::wide::Hit* out, size_t capacity);
    // Runs pull with the GIL let go, as the only caller at a time; the
    // iterator closed when it throws.
    template <typename Pull>
    void Pulled(Pull&& pull);

    std::unique_ptr<torvane::HitRange> range_;           // a range below 2^64
    std::unique_ptr<torvane::wide::HitRange> wideRange_; // any other
    uint64_t batch_;
    bool wide_;
    std::vector<torvane::wide::Hit> pulled_; // hits pulled: those from read_ to count_ wait (tuples)
    std::vector<torvane::Hit> narrow_;       // the 64-bit range's, as pulled
    size_t read_ = 0;
    size_t count_ = 0;
    bool busy_ = false; // Next() or Close() runs on some thread
};

void RegisterHitIterator(py::module_& module);

} // namespace torvane_py
