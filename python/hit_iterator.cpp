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

HitIterator::HitIterator(torvane::uint128 from, torvane::uint128 below, const torvane::Options& options,
                         uint64_t batch, bool wide)
    : batch_(batch), wide_(wide)
{
    if (below <= UINT64_MAX)
        range_ = Call(Function, [&] {
            return std::make_unique<torvane::HitRange>(static_cast<uint64_t>(from), static_cast<uint64_t>(below),
                                                       options);
        });
    else
        wideRange_ = Call(Function, [&] { return std::make_unique<torvane::wide::HitRange>(from, below, options); });
    if (batch_ == 0)
        pulled_.resize(TuplesPulled);
}

HitIterator::~HitIterator()
{
    if (!range_ && !wideRange_)
        return;
    // Dropped by Python, with the GIL: joining the listing's threads takes
    // up to the library's poll interval, which other threads need not wait.
    if (PyGILState_Check() != 0) {
        PyThreadState* const state = PyEval_SaveThread();
        range_.reset();
        wideRange_.reset();
        PyEval_RestoreThread(state);
    } else {
        range_.reset();
        wideRange_.reset();
    }
}

size_t HitIterator::PullInto(torvane::wide::Hit* out, size_t capacity)
{
    if (wideRange_)
        return wideRange_->next(out, capacity);
    narrow_.resize(capacity);
    const size_t pulled = range_->next(narrow_.data(), capacity);
    for (size_t i = 0; i < pulled; ++i)
        out[i] = {narrow_[i].k, narrow_[i].first9, narrow_[i].last9};
    return pulled;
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
        if (!range_ && !wideRange_)
            throw py::stop_iteration();
        size_t pulled = 0;
        Pulled([&] { pulled = PullInto(pulled_.data(), pulled_.size()); });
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
    if (!range_ && !wideRange_)
        throw py::stop_iteration();
    HitBuffer hits;
    WideRowBuffer rows;
    bool ended = false;
    if (range_ && !wide_) {
        // The 64-bit listing pulled straight into the array's memory, room
        // that grows with the hits that come, not all of a large batch at
        // once.
        Pulled([&] {
            while (hits.size() < batch_) {
                const uint64_t wanted = batch_ - hits.size();
                hits.Reserve(static_cast<size_t>(std::min<uint64_t>(wanted, std::max(hits.size(), ArrayStart))));
                const size_t pulled =
                    range_->next(hits.end(), static_cast<size_t>(std::min<uint64_t>(hits.room(), wanted)));
                if (pulled == 0) {
                    ended = true;
                    break;
                }
                hits.Grew(pulled);
            }
        });
    } else {
        // Rows of K's two words, made from pieces of ArrayStart hits at most.
        std::vector<torvane::wide::Hit> piece;
        Pulled([&] {
            while (rows.size() < batch_) {
                const size_t room = static_cast<size_t>(std::min<uint64_t>(batch_ - rows.size(), ArrayStart));
                piece.resize(room);
                const size_t pulled = PullInto(piece.data(), room);
                if (pulled == 0) {
                    ended = true;
                    break;
                }
                rows.Reserve(pulled);
                for (size_t i = 0; i < pulled; ++i)
                    rows.end()[i] = RowOf(piece[i]);
                rows.Grew(pulled);
            }
        });
    }
    if (ended)
        Close();
    if (hits.size() == 0 && rows.size() == 0)
        throw py::stop_iteration();
    if (wide_) {
        rows.Fit();
        return ToArray(std::move(rows));
    }
    hits.Fit();
    return ToArray(std::move(hits));
}

void HitIterator::Close()
{
    if (busy_)
        Busy();
    read_ = count_ = 0;
    if (!range_ && !wideRange_)
        return;
    std::unique_ptr<torvane::HitRange> range = std::move(range_);
    std::unique_ptr<torvane::wide::HitRange> wideRange = std::move(wideRange_);
    py::gil_scoped_release release;
    range.reset();
    wideRange.reset();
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
