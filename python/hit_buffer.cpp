// HitBuffer and the conversions of hits to Python (hit_buffer.h). numpy is
// reached through its Python interface alone (numpy.frombuffer over the
// buffer protocol), so that the module needs neither numpy's headers to
// build nor numpy itself until an array is asked for.
#include "hit_buffer.h"

#include "arguments.h"
#include "errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace torvane_py {

// Collects the hits of a listing in one growing malloc block and hands them to Python as a list of
// tuples or a numpy structured array. ListHits and ListWideHits run the library with the GIL
// released and append each batch; ToList then copies every hit into Python objects, while ToArray
// copies nothing and moves the buffer into a Python object that the array reads through.
// RegisterHitBuffer has to run before ToArray, because py::cast needs the buffer's class
// registered.
static_assert(std::is_trivially_copyable_v<torvane::Hit> && std::is_standard_layout_v<torvane::Hit>,
              "hits are moved by realloc and memcpy, and read by numpy at their offsets");
// The wide Hit is only moved as bytes, so it need not be standard layout; WideRow must be, as
// offsetof describes it to numpy.
static_assert(std::is_trivially_copyable_v<torvane::wide::Hit> && std::is_trivially_copyable_v<WideRow> &&
                  std::is_standard_layout_v<WideRow>,
              "hits are moved by realloc and memcpy, and rows read by numpy at their offsets");

template <class Item>
HitBufferOf<Item>::~HitBufferOf()
{
    std::free(data_);
}

// The source is left empty with a null pointer, so its destructor frees nothing and the block
// keeps a single owner.
template <class Item>
HitBufferOf<Item>::HitBufferOf(HitBufferOf&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

template <class Item>
HitBufferOf<Item>& HitBufferOf<Item>::operator=(HitBufferOf&& other) noexcept
{
    // Without this test a self-move would free the block and then keep the pointer to it.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// Makes room for more items beyond size_, at least doubling so that repeated appends cost
// amortized constant time. An empty buffer asked for 10 gets 1024; a full one of 1024 asked for 10
// gets max(1034, 2048, 1024) = 2048. Pointers into the buffer may be stale afterwards.
template <class Item>
void HitBufferOf<Item>::Reserve(size_t more)
{
    // size_ never exceeds capacity_, so the subtraction cannot wrap, as size_ + more could.
    if (more <= capacity_ - size_)
        return;
    // The most items whose size in bytes still fits a size_t; the checks against it keep both the
    // sum and the multiplications below from overflowing.
    constexpr size_t most = static_cast<size_t>(-1) / sizeof(Item);
    if (more > most - size_)
        throw std::bad_alloc();
    size_t wanted = std::max({size_ + more, capacity_ <= most / 2 ? 2 * capacity_ : most, size_t{1024}});
    void* grown = std::realloc(data_, wanted * sizeof(Item));
    if (grown == nullptr && wanted > size_ + more) {
        // No room to double: what is needed, where that can be had.
        wanted = size_ + more;
        grown = std::realloc(data_, wanted * sizeof(Item));
    }
    // A failed realloc leaves the old block alone, and data_ has not been touched, so the hits
    // gathered so far survive the throw.
    if (grown == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<Item*>(grown);
    capacity_ = wanted;
}

template <class Item>
void HitBufferOf<Item>::Append(const Item* hits, size_t n)
{
    // An empty buffer may have no block, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n == 0)
        return;
    Reserve(n);
    // end() is taken after Reserve, which may have moved the block. For the same reason hits must
    // not point into this buffer.
    std::memcpy(end(), hits, n * sizeof(Item));
    size_ += n;
}

template <class Item>
void HitBufferOf<Item>::Fit() noexcept
{
    if (size_ == capacity_)
        return;
    // realloc to zero bytes differs between C libraries, and a null result could not be told from
    // a failure, so the empty case frees the block itself.
    if (size_ == 0) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        return;
    }
    // A smaller block where it can be had; the larger one kept where not.
    if (void* const fitted = std::realloc(data_, size_ * sizeof(Item))) {
        data_ = static_cast<Item*>(fitted);
        capacity_ = size_;
    }
}

// The member templates are defined in this source file, so an item type used elsewhere needs its
// instantiation here to link.
template class HitBufferOf<torvane::Hit>;
template class HitBufferOf<torvane::wide::Hit>;
template class HitBufferOf<WideRow>;

HitBuffer ListHits(const char* function, uint64_t from, uint64_t below, const torvane::Options& options)
{
    HitBuffer hits;
    Call(function, [&] {
        // Released inside the body, so that unwinding takes the GIL back before Call's handlers
        // raise a Python exception. The callback below runs without the GIL and must touch no
        // Python object.
        py::gil_scoped_release release;
        torvane::for_each_hit(
            from, below,
            [&](const torvane::Batch& batch) {
                hits.Append(batch.data(), batch.size());
                return true;
            },
            options);
    });
    hits.Fit();
    return hits;
}

WideHitBuffer ListWideHits(const char* function, torvane::uint128 from, torvane::uint128 below,
                           const torvane::Options& options)
{
    WideHitBuffer hits;
    // A range ending within 64 bits goes through the narrow listing, and its hits are widened one
    // by one because the two item types differ. Both buffers are alive during the copy.
    if (below <= UINT64_MAX) {
        HitBuffer narrow = ListHits(function, static_cast<uint64_t>(from), static_cast<uint64_t>(below), options);
        hits.Reserve(narrow.size());
        for (size_t i = 0; i < narrow.size(); ++i) {
            const torvane::Hit& hit = narrow.data()[i];
            *hits.end() = {hit.k, hit.first9, hit.last9};
            hits.Grew(1);
        }
        return hits;
    }
    Call(function, [&] {
        py::gil_scoped_release release;
        torvane::wide::for_each_hit(
            from, below,
            [&](const torvane::wide::Batch& batch) {
                hits.Append(batch.data(), batch.size());
                return true;
            },
            options);
    });
    hits.Fit();
    return hits;
}

// Splits k into two words, as numpy has no 128-bit integer: k = 2^64 + 5 becomes k_hi 1, k_lo 5.
WideRow RowOf(const torvane::wide::Hit& hit)
{
    return {torvane::high_word(hit.k), torvane::low_word(hit.k), hit.first9, hit.last9};
}

namespace {

// Returns a new reference, or null with a Python error set. One template serves both hit types,
// since a 64-bit k converts implicitly to the uint128 that WideInt takes.
template <class Hit>
PyObject* TupleOf(const Hit& hit)
{
    PyObject* const tuple = PyTuple_New(3);
    if (tuple == nullptr)
        return nullptr;
    PyObject* const items[] = {WideInt(hit.k), PyLong_FromUnsignedLong(hit.first9),
                               PyLong_FromUnsignedLong(hit.last9)};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        if (items[i] == nullptr) {
            // Any of the three may be null, hence Py_XDECREF; the tuple holds none of them yet, so
            // each is released here exactly once.
            for (PyObject* item : items)
                Py_XDECREF(item);
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    // PyTuple_SET_ITEM steals the reference, so the items are not released afterwards.
    for (Py_ssize_t i = 0; i < 3; ++i)
        PyTuple_SET_ITEM(tuple, i, items[i]);
    return tuple;
}

template <class Buffer>
py::list ListOf(const Buffer& hits)
{
    // Some 10^7 tuples take a second or more: Ctrl+C is looked at every
    // this many.
    constexpr size_t SignalsEvery = size_t{1} << 16;
    // Created at full length with null slots, which PyList_SET_ITEM fills without releasing an old
    // value. If an exception leaves the loop, the list's destructor drops the tuples already
    // stored and skips the null slots.
    py::list list(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        // The first look comes at i = 65535, so shorter lists never check. The GIL must be held
        // here, unlike in the listings.
        if (i % SignalsEvery == SignalsEvery - 1 && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        PyObject* const tuple = HitTuple(hits.data()[i]);
        if (tuple == nullptr)
            throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), tuple);
    }
    return list;
}

} // namespace

PyObject* HitTuple(const torvane::Hit& hit)
{
    return TupleOf(hit);
}

PyObject* HitTuple(const torvane::wide::Hit& hit)
{
    return TupleOf(hit);
}

py::list ToList(const HitBuffer& hits)
{
    return ListOf(hits);
}

py::list ToList(const WideHitBuffer& hits)
{
    return ListOf(hits);
}

py::module_ ImportNumpy()
{
    return py::module_::import("numpy");
}

py::object ToArray(HitBuffer&& hits)
{
    const py::module_ numpy = ImportNumpy();
    py::dict fields;
    fields["names"] = py::make_tuple("k", "first9", "last9");
    fields["formats"] = py::make_tuple(numpy.attr("uint64"), numpy.attr("uint32"), numpy.attr("uint32"));
    // Offsets and itemsize come from the compiler, so numpy steps over any padding in the struct
    // correctly.
    fields["offsets"] = py::make_tuple(offsetof(torvane::Hit, k), offsetof(torvane::Hit, first9), offsetof(torvane::Hit, last9));
    fields["itemsize"] = sizeof(torvane::Hit);
    const py::object dtype = numpy.attr("dtype")(fields);
    // The buffer is moved only once numpy is imported and the dtype built, so a failure before
    // this leaves the hits with the caller. The array keeps owner as its base, and the memory
    // lives as long as the array does.
    const py::object owner = py::cast(std::move(hits));
    return numpy.attr("frombuffer")(owner, dtype);
}

py::object ToArray(WideRowBuffer&& rows)
{
    const py::module_ numpy = ImportNumpy();
    py::dict fields;
    fields["names"] = py::make_tuple("k_hi", "k_lo", "first9", "last9");
    fields["formats"] =
        py::make_tuple(numpy.attr("uint64"), numpy.attr("uint64"), numpy.attr("uint32"), numpy.attr("uint32"));
    fields["offsets"] = py::make_tuple(offsetof(WideRow, k_hi), offsetof(WideRow, k_lo), offsetof(WideRow, first9),
                                       offsetof(WideRow, last9));
    fields["itemsize"] = sizeof(WideRow);
    const py::object dtype = numpy.attr("dtype")(fields);
    const py::object owner = py::cast(std::move(rows));
    return numpy.attr("frombuffer")(owner, dtype);
}

namespace {

template <class Item>
void RegisterBuffer(py::module_& module, const char* name)
{
    py::class_<HitBufferOf<Item>>(module, name, py::buffer_protocol(),
                                  "The memory under an array of hits: its bytes, writable, by the buffer protocol.")
        .def_buffer([](HitBufferOf<Item>& hits) {
            // An empty one still points somewhere.
            static unsigned char nothing = 0;
            void* const bytes = hits.size() != 0 ? static_cast<void*>(hits.data()) : &nothing;
            const auto size = static_cast<py::ssize_t>(hits.size() * sizeof(Item));
            // Described as plain bytes, one dimension with stride 1 and not read-only; the dtype
            // given to frombuffer puts the fields back, and the array is writable.
            return py::buffer_info(bytes, 1, py::format_descriptor<unsigned char>::format(), 1, {size}, {1}, false);
        });
}

} // namespace

void RegisterHitBuffer(py::module_& module)
{
    RegisterBuffer<torvane::Hit>(module, "_HitBuffer");
    RegisterBuffer<WideRow>(module, "_WideRowBuffer");
}

} // namespace torvane_py
