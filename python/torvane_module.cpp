// The extension module torvane._torvane, which the package torvane puts
// before its users (python/torvane/__init__.py; the types in _torvane.pyi):
//
//   >>> import torvane
//   >>> torvane.count_hits(1, 10**12)
//   146436
//   >>> torvane.hits(1, 999999999)[0]
//   (329468, 245681739, 352786941)
//   >>> torvane.hits_array(10**18, 10**18 + 10**12)[:2]     # numpy
//   >>> for k, first9, last9 in torvane.iter_hits(1, 2**64 - 1): ...
//   >>> torvane.count_hits(2**100, 2**100 + 10**12, ends='last')
//   >>> torvane.nth_hit(34, 1, 2**64 - 1, ends='first')
//   (75873, 147823569, 900238818)
//
// It takes the library's objects into itself, but uses only the public
// headers. Each function's docstring begins with its signature in the form
// CPython's own functions give it (name(...), a line "--"), from which
// inspect.signature and help() read the parameters and their defaults;
// pybind11's own signatures (disabled here) would only be text.
#include "arguments.h"
#include "errors.h"
#include "hit_buffer.h"
#include "hit_iterator.h"

#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace py = pybind11;
using namespace torvane_py;

namespace {

// Whether a range is the 64-bit calls' (below <= 2**64 - 1): those serve
// it, as they did before K grew past 2^64; any other takes torvane::wide.
bool In64(torvane::uint128 below)
{
    // The test is on the exclusive bound alone: below = 2**64 - 1 still goes to the 64-bit calls,
    // so their largest K is 2**64 - 2. A range that holds K = 2**64 - 1 needs below = 2**64 and so
    // takes the wide calls.
    return below <= UINT64_MAX;
}

py::object CountHits(py::handle from, py::handle below, py::handle threads, py::handle road, py::handle ends)
{
    constexpr const char* function = "count_hits";
    // The arguments are read first because reading Python objects needs the GIL. From here on the
    // work uses C++ values only, which lets the lambda below release it.
    const torvane::uint128 a = Wide(from, function, "from_");
    const torvane::uint128 b = Wide(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    const torvane::uint128 count = Call(function, [&]() -> torvane::uint128 {
        // The release is scoped to the lambda, so the GIL is held again when it returns or throws,
        // before a Python object or error is made from the outcome. Both branches give a uint128,
        // so one conversion serves them.
        py::gil_scoped_release release;
        if (In64(b))
            return torvane::count_hits(static_cast<uint64_t>(a), static_cast<uint64_t>(b), options);
        return torvane::wide::count_hits(a, b, options);
    });
    // Steal takes over the reference that WideInt hands back; borrowing it would add a second one
    // and leak the int.
    return py::reinterpret_steal<py::object>(WideInt(count));
}

py::list Hits(py::handle from, py::handle below, py::handle threads, py::handle road, py::handle ends)
{
    constexpr const char* function = "hits";
    const torvane::uint128 a = Wide(from, function, "from_");
    const torvane::uint128 b = Wide(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    // Either way the whole listing is gathered in a C++ buffer before the list is begun, and the
    // buffer lives until the list is complete. At its peak the call holds both.
    if (In64(b))
        return ToList(ListHits(function, static_cast<uint64_t>(a), static_cast<uint64_t>(b), options));
    return ToList(ListWideHits(function, a, b, options));
}

// Whether wide= asks for the fields k_hi and k_lo: True or False alone.
bool WideFields(py::handle wide, const char* function)
{
    // The type is checked rather than the truth value, so 1, 0, None and a numpy.bool_ raise
    // TypeError instead of quietly choosing a layout.
    if (!PyBool_Check(wide.ptr()))
        throw py::type_error(std::string(function) + ": wide must be True or False, not " +
                             Py_TYPE(wide.ptr())->tp_name);
    // True and False are single objects in Python, so comparing pointers is enough once the type
    // is known.
    return wide.ptr() == Py_True;
}

// A range past 2**64 - 1 for an array of the field k (uint64): refused,
// naming the way.
void ArrayFits(torvane::uint128 below, bool wide, const char* function)
{
    // The bound decides, not the hits found: below = 2**64 - 1 passes and 2**64 is refused without
    // wide, even if the range would turn out to hold no hit.
    if (!wide && !In64(below))
        throw py::value_error(std::string(function) +
                              ": K past 2**64 - 1 does not fit the array's field k (uint64); "
                              "wide=True gives K as the fields k_hi and k_lo (uint64 each: K = k_hi * 2**64 + k_lo)");
}

py::object HitsArray(py::handle from, py::handle below, py::handle threads, py::handle road, py::handle ends,
                     py::handle wide)
{
    constexpr const char* function = "hits_array";
    const torvane::uint128 a = Wide(from, function, "from_");
    const torvane::uint128 b = Wide(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    // The cheap checks precede the numpy import and the listing, so a bad wide or a range too high
    // for the field k fails before either.
    const bool rows = WideFields(wide, function);
    ArrayFits(b, rows, function);
    ImportNumpy(); // before the work: no numpy, no listing
    // ArrayFits has already thrown for a higher bound when rows is false, so casting b to 64 bits
    // loses nothing here. The buffer is a temporary, which lets ToArray take its memory without
    // copying the hits.
    if (!rows)
        return ToArray(ListHits(function, static_cast<uint64_t>(a), static_cast<uint64_t>(b), options));
    // With wide=True even a range below 2**64 is listed by the wide call, so the fields depend on
    // the argument and never on the range; k_hi is then 0 in each row.
    const WideHitBuffer hits = ListWideHits(function, a, b, options);
    WideRowBuffer made;
    // Room for all the rows is made once, since the loop writes through end() and must not outrun
    // the capacity. Both buffers exist until the return, so the peak is the hits and the rows
    // together.
    made.Reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        made.end()[i] = RowOf(hits.data()[i]);
    // end() stays put while the rows are written, which is why the loop can index from it. Only
    // this call counts them: without it the array would be empty.
    made.Grew(hits.size());
    return ToArray(std::move(made));
}

// The iterator can be neither copied nor moved, so it is built on the heap and its ownership
// passes to the Python object through the unique_ptr.
std::unique_ptr<HitIterator> IterHits(py::handle from, py::handle below, py::handle threads, py::handle road,
                                      py::handle ends, py::handle batch, py::handle wide)
{
    constexpr const char* function = "iter_hits";
    const torvane::uint128 a = Wide(from, function, "from_");
    const torvane::uint128 b = Wide(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    // None becomes 0, the value by which HitIterator chooses tuples over arrays.
    const uint64_t size = batch.is_none() ? 0 : Unsigned(batch, function, "batch", 1);
    // wide is checked even when tuples are asked for, where it changes nothing: a tuple carries K
    // as one Python int.
    const bool rows = WideFields(wide, function);
    // Tuples need neither numpy nor a K that fits uint64, so these two conditions hold for arrays
    // alone.
    if (size != 0) {
        ArrayFits(b, rows, function);
        ImportNumpy();
    }
    // The range is opened here, so arguments the library refuses raise at the call to iter_hits,
    // not at the first next() as in a Python generator.
    return std::make_unique<HitIterator>(a, b, options, size, rows);
}

// The n-th hit's tuple, or None when the range holds fewer. n = 0 is left
// to the library's own check.
py::object NthHit(py::handle n, py::handle from, py::handle below, py::handle threads, py::handle road,
                  py::handle ends)
{
    constexpr const char* function = "nth_hit";
    const torvane::uint128 index = Wide(n, function, "n");
    const torvane::uint128 a = Wide(from, function, "from_");
    const torvane::uint128 b = Wide(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    // Both branches answer with the wide hit, whose K holds any 64-bit one, so the conversion to a
    // tuple below is written once.
    const std::optional<torvane::wide::Hit> hit = Call(function, [&]() -> std::optional<torvane::wide::Hit> {
        py::gil_scoped_release release;
        // n must fit 64 bits as well as the range: cast down, n = 2**64 + 1 would become 1 and the
        // first hit would be returned as if it were that one.
        if (In64(b) && index <= UINT64_MAX) {
            const std::optional<torvane::Hit> found = torvane::nth_hit(
                static_cast<uint64_t>(index), static_cast<uint64_t>(a), static_cast<uint64_t>(b), options);
            if (!found)
                return std::nullopt;
            return torvane::wide::Hit{found->k, found->first9, found->last9};
        }
        return torvane::wide::nth_hit(index, a, b, options);
    });
    if (!hit)
        return py::none();
    PyObject* const tuple = HitTuple(*hit);
    // A null tuple means a Python error is already set. This exception picks it up and carries it
    // to the caller, which needs the GIL, held again since the lambda ended.
    if (tuple == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(tuple);
}

uint32_t FirstNine(py::handle k)
{
    constexpr const char* function = "first_nine";
    const torvane::uint128 value = Wide(k, function, "k");
    // Call is needed because some k are refused: k = 0 has no leading digits, and the library
    // throws for it.
    return Call(function, [&] {
        py::gil_scoped_release release;
        return value <= UINT64_MAX ? torvane::first_nine(static_cast<uint64_t>(value))
                                   : torvane::wide::first_nine(value);
    });
}

uint32_t LastNine(py::handle k)
{
    // Unlike first_nine, this keeps the GIL and goes without Call, as k = 0 is answered too. The
    // result is a number, so leading zeros vanish: F(60) = 1548008755920 gives 8755920, not
    // 008755920.
    const torvane::uint128 value = Wide(k, "last_nine", "k");
    return value <= UINT64_MAX ? torvane::last_nine(static_cast<uint64_t>(value)) : torvane::wide::last_nine(value);
}

} // namespace

PYBIND11_MODULE(_torvane, m)
{
    py::options options;
    // This must come before the first def, and it lasts as long as the options object, here to the
    // end of the module's setup. Otherwise pybind11 would put its own signature ahead of each
    // docstring's first line.
    options.disable_function_signatures();

    m.doc() = "Fibonacci numbers F(K) whose first nine and last nine decimal digits are both an\n"
              "arrangement of 1 to 9 (hits), for any K below 2**128, or (ends='first' or\n"
              "'last') whose first nine alone or last nine alone are: the compiled part of\n"
              "the package torvane.";
    // A copy as a Python int: assigning to the attribute does not change the library's limit.
    m.attr("max_threads") = torvane::max_threads;

    // pybind11 can hand a C++ object to Python only if its type is registered, so both
    // registrations must have run before an array or iterator is made.
    RegisterHitBuffer(m);
    RegisterHitIterator(m);

    // These are shared so that names and defaults agree between functions. The name is from_
    // because from is a Python keyword. Defaults arrive as Python objects and pass through the
    // same checks as given values.
    const auto from = py::arg("from_");
    const auto below = py::arg("below");
    const auto threads = py::arg("threads") = 0;
    const auto road = py::arg("road") = "auto";
    const auto ends = py::arg("ends") = "both";
    const auto wide = py::arg("wide") = false;

    // The arguments must stand in the order of the C++ parameters. Those are all py::handle, so a
    // swapped pair would compile and reach the wrong check; kw_only() is a marker and takes no
    // parameter.
    m.def("count_hits", &CountHits, from, below, threads, py::kw_only(), road, ends,
          "count_hits(from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The number of hits with from_ <= K < below, any K below 2**128 (every K below\n"
          "2**64 in about a second on one core; with ends='first' or 'last' in less, for\n"
          "any range; both ends over a range much wider than 2**64: up to tens of\n"
          "core-hours). Lets the GIL go while it counts; Ctrl+C raises KeyboardInterrupt.");
    m.def("hits", &Hits, from, below, threads, py::kw_only(), road, ends,
          "hits(from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The hits with from_ <= K < below as a list of (K, first nine digits, last\n"
          "nine digits), in increasing K. About 1.5e-7 of all K are hits (with\n"
          "ends='first' 3.9e-4, with 'last' 3.8e-4), and a tuple costs some 170 bytes:\n"
          "for long ranges take hits_array() or iter_hits(). Lets the GIL go while it\n"
          "lists; Ctrl+C raises KeyboardInterrupt.");
    m.def("hits_array", &HitsArray, from, below, threads, py::kw_only(), road, ends, wide,
          "hits_array(from_, below, threads=0, *, road='auto', ends='both', wide=False)\n--\n\n"
          "The hits with from_ <= K < below as a numpy structured array, in increasing\n"
          "K: fields k (uint64, exact up to 2**64 - 1), first9 and last9 (uint32), 16\n"
          "bytes a hit and no Python object for any. With wide=True, for K past 2**64:\n"
          "fields k_hi and k_lo (uint64, K = k_hi * 2**64 + k_lo), first9 and last9, 24\n"
          "bytes a hit; a range past 2**64 - 1 without it is a ValueError that says so.\n"
          "Imports numpy. Lets the GIL go while it lists; Ctrl+C raises\n"
          "KeyboardInterrupt.");
    // batch comes before wide, as in IterHits, and its default None selects tuples.
    m.def("iter_hits", &IterHits, from, below, threads, py::kw_only(), road, ends, py::arg("batch") = py::none(),
          wide,
          "iter_hits(from_, below, threads=0, *, road='auto', ends='both', batch=None, wide=False)\n--\n\n"
          "The hits with from_ <= K < below, in increasing K, as they are found: a\n"
          "HitIterator that yields (K, first9, last9) tuples, or with batch = n numpy\n"
          "arrays as hits_array() makes (wide=True as there), of n hits each (the last\n"
          "may hold fewer).\n"
          "Memory stays bounded whatever the range (a few thousand hits ahead, and a\n"
          "batch). The listing starts at once, on threads of its own; close() (or a\n"
          "with block, or dropping the iterator) stops it. Ctrl+C while it waits\n"
          "raises KeyboardInterrupt.");
    m.def("nth_hit", &NthHit, py::arg("n"), from, below, threads, py::kw_only(), road, ends,
          "nth_hit(n, from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The n-th hit with from_ <= K < below, counted from from_ (n >= 1), as\n"
          "(K, first9, last9); None when the range holds fewer than n. Found from\n"
          "counts, not by listing: it costs a few counts of the range, whatever n.\n"
          "Lets the GIL go while it counts; Ctrl+C raises KeyboardInterrupt.");
    m.def("first_nine", &FirstNine, py::arg("k"),
          "first_nine(k)\n--\n\n"
          "The first nine digits of F(k), certified; F(k) itself when it has fewer\n"
          "than nine digits (k <= 39). 1 <= k <= 2**128 - 1.");
    m.def("last_nine", &LastNine, py::arg("k"),
          "last_nine(k)\n--\n\n"
          "F(k) mod 10**9, for any k from 0 to 2**128 - 1.");
    // This and version are bound to the library's functions directly: they take no arguments to
    // check, and pybind11 converts their results.
    m.def("default_threads", &torvane::default_threads,
          "default_threads()\n--\n\n"
          "The threads a call with threads=0 takes: the CPUs this process may run on\n"
          "(its affinity mask), at least 1 and at most max_threads.");
    m.def("version", &torvane::version,
          "version()\n--\n\n"
          "The library's version, such as '0.4.0'.");
}
