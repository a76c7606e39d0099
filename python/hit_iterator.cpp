// HitIterator (hit_iterator.h). Each pull from the library runs with the GIL
// let go, so that other Python threads run while next() waits for the
// listing; the library calls the poll (CheckSignals) on this thread while it
// waits, so that Ctrl+C ends a long wait with KeyboardInterrupt.
#include "hit_iterator.h"

#include "errors.h"

#include <algorithm>
#include <utility>

namespace torvane_py {
namespace {

constexpr const char* Function = "iter_hits";

// Hits pulled at a time for tuples: about what the library hands on in one
// batch.
constexpr size_t TuplesPulled = 4096;

// The room an array's hits start from: the library holds no more ahead of
// next().
constexpr size_t ArrayStart = 8192;

[[noreturn]] void Busy()
{
    throw py::value_error(std::string(Function) + ": the iterator is already running on another thread");
}

} // namespace

HitIterator::HitIterator(uint64_t from, uint64_t below, const torvane::Options& options, uint64_t batch) : batch_(batch)
{
    range_ = Call(Function, [&] { return std::make_unique<torvane::HitRange>(from, below, options); });
    if (batch_ == 0)
        pulled_.resize(TuplesPulled);
}

HitIterator::~HitIterator()
{
    if (!range_)
        return;
    // Dropped by Python, with the GIL: joining the listing's threads takes
    // up to the library's poll interval, which other threads need not wait.
    if (PyGILState_Check() != 0) {
        PyThreadState* const state = PyEval_SaveThread();
        range_.reset();
        PyEval_RestoreThread(state);
    } else {
        range_.reset();
    }
}

template <typename Pull>
void HitIterator::Pulled(Pull&& pull)
{
    busy_ = true;
    try {
        Call(Function, [&] {
            py::gil_scoped_release release;
            pull();
        });
    } catch (...) {
        // Stopped by Ctrl+C or failed: like a generator that raised, the
        // iterator is at its end.
        busy_ = false;
        Close();
        throw;
    }
    busy_ = false;
}

py::object HitIterator::Next()
{
    if (busy_)
        Busy();
    if (batch_ != 0)
        return NextArray();
    if (read_ == count_) {
        if (!range_)
            throw py::stop_iteration();
        size_t pulled = 0;
        Pulled([&] { pulled = range_->next(pulled_.data(), pulled_.size()); });
        read_ = 0;
        count_ = pulled;
        if (pulled == 0) {
            Close();
            throw py::stop_iteration();
        }
    }
    PyObject* const tuple = HitTuple(pulled_[read_++]);
    if (tuple == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(tuple);
}

py::object HitIterator::NextArray()
{
    if (!range_)
        throw py::stop_iteration();
    HitBuffer hits;
    bool ended = false;
    Pulled([&] {
        while (hits.size() < batch_) {
            const uint64_t wanted = batch_ - hits.size();
            // Room that grows with the hits that come, not all of a large
            // batch at once.
            hits.Reserve(static_cast<size_t>(std::min<uint64_t>(wanted, std::max(hits.size(), ArrayStart))));
            const size_t pulled = range_->next(hits.end(), static_cast<size_t>(std::min<uint64_t>(hits.room(), wanted)));
            if (pulled == 0) {
                ended = true;
                break;
            }
            hits.Grew(pulled);
        }
    });
    if (ended)
        Close();
    if (hits.size() == 0)
        throw py::stop_iteration();
    hits.Fit();
    return ToArray(std::move(hits));
}

void HitIterator::Close()
{
    if (busy_)
        Busy();
    read_ = count_ = 0;
    if (!range_)
        return;
    std::unique_ptr<torvane::HitRange> range = std::move(range_);
    py::gil_scoped_release release;
    range.reset();
}

void RegisterHitIterator(py::module_& module)
{
    py::class_<HitIterator> type(module, "HitIterator",
                                 "The hits of a range in increasing K, as iter_hits() yields them: (k, first9,\n"
                                 "last9) tuples, or arrays of batch hits. close() (or the end of a with block,\n"
                                 "or dropping the last reference) stops the listing and its threads.");
    type.def("__iter__", [](py::object self) { return self; }, "__iter__(self, /)\n--\n\nThe iterator itself.");
    type.def("__next__", &HitIterator::Next,
             "__next__(self, /)\n--\n\n"
             "The next hit, or array of hits. Lets the GIL go while it waits for the\n"
             "listing; Ctrl+C then raises KeyboardInterrupt, and the iterator ends.");
    type.def("close", &HitIterator::Close,
             "close(self, /)\n--\n\n"
             "Stops the listing and joins its threads; the iterator ends. Called again,\n"
             "does nothing.");
    type.def("__enter__", [](py::object self) { return self; }, "__enter__(self, /)\n--\n\nThe iterator itself.");
    type.def("__exit__", [](HitIterator& self, const py::args&) { self.Close(); },
             "__exit__(self, /, *args)\n--\n\nclose().");
    // Generic in the stubs (HitIterator[tuple[int, int, int]]), and so in
    // annotations that are evaluated.
    type.attr("__class_getitem__") =
        py::module_::import("builtins").attr("classmethod")(py::module_::import("types").attr("GenericAlias"));
}

} // namespace torvane_py
