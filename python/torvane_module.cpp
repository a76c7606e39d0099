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

// Each Python call is turned into a call of the library and its result back into Python objects.
// The functions first convert their arguments with the GIL held, so that a wrong one raises before
// any work starts; the counting and listing then run with the GIL let go, inside Call or a helper
// that uses it, and tuples, lists and arrays are built once it is held again. The module's
// initialiser at the end registers the two classes and binds the functions. The argument names
// given to Unsigned, to py::arg and in the docstrings have to agree, as callers see all three.
uint64_t CountHits(py::handle from, py::handle below, py::handle threads, py::handle road, py::handle ends)
{
    constexpr const char* function = "count_hits";
    const uint64_t a = Unsigned(from, function, "from_");
    const uint64_t b = Unsigned(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    return Call(function, [&] {
        py::gil_scoped_release release;
        return torvane::count_hits(a, b, options);
    });
}

py::list Hits(py::handle from, py::handle below, py::handle threads, py::handle road, py::handle ends)
{
    constexpr const char* function = "hits";
    const uint64_t a = Unsigned(from, function, "from_");
    const uint64_t b = Unsigned(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    // The listing is complete before the first tuple is made, and the temporary buffer lives until
    // ToList returns, so both forms of the hits are in memory together for a while.
    return ToList(ListHits(function, a, b, options));
}

py::object HitsArray(py::handle from, py::handle below, py::handle threads, py::handle road, py::handle ends)
{
    constexpr const char* function = "hits_array";
    const uint64_t a = Unsigned(from, function, "from_");
    const uint64_t b = Unsigned(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    ImportNumpy(); // before the work: no numpy, no listing
    // The temporary binds to ToArray's rvalue parameter, so its block passes to the array without
    // the hits being copied.
    return ToArray(ListHits(function, a, b, options));
}

// Makes the iterator behind iter_hits, choosing between tuples and arrays by batch. Python owns
// the result through the returned unique_ptr, and the HitIterator's constructor is what opens the
// library's range.
std::unique_ptr<HitIterator> IterHits(py::handle from, py::handle below, py::handle threads, py::handle road,
                                      py::handle ends, py::handle batch)
{
    constexpr const char* function = "iter_hits";
    const uint64_t a = Unsigned(from, function, "from_");
    const uint64_t b = Unsigned(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    // Zero is the iterator's own sign for tuples, so None maps to it, and the least value of 1
    // keeps a caller's batch=0 from meaning the same: that is refused, while batch=500 gives
    // arrays of up to 500 hits.
    const uint64_t size = batch.is_none() ? 0 : Unsigned(batch, function, "batch", 1);
    // Only arrays need numpy. Importing it here makes a missing numpy fail in iter_hits itself,
    // before a listing has been started, and not at the first next().
    if (size != 0)
        ImportNumpy();
    return std::make_unique<HitIterator>(a, b, options, size);
}

// The n-th hit's tuple, or None when the range holds fewer. n = 0 is left
// to the library's own check.
py::object NthHit(py::handle n, py::handle from, py::handle below, py::handle threads, py::handle road,
                  py::handle ends)
{
    constexpr const char* function = "nth_hit";
    // Zero passes here; the library then refuses it with "torvane::nth_hit: n must be at least 1
    // ...", which Call raises as a ValueError beginning "nth_hit: n must be".
    const uint64_t index = Unsigned(n, function, "n");
    const uint64_t a = Unsigned(from, function, "from_");
    const uint64_t b = Unsigned(below, function, "below");
    const torvane::Options options = CallOptions(function, threads, road, ends);
    const std::optional<torvane::Hit> hit = Call(function, [&] {
        py::gil_scoped_release release;
        return torvane::nth_hit(index, a, b, options);
    });
    // Too few hits is an ordinary answer: asking for the 3rd hit of a range that holds 2 gives
    // None and no exception.
    if (!hit)
        return py::none();
    PyObject* const tuple = HitTuple(*hit);
    if (tuple == nullptr)
        throw py::error_already_set();
    // HitTuple returns a new reference, so it is taken over as it is; borrowing it would add a
    // second one and leak the tuple.
    return py::reinterpret_steal<py::object>(tuple);
}

// k = 0 is within Unsigned's range and is refused by the library, whose error Call turns into a
// ValueError. The GIL is let go for the computation, which touches no Python object.
uint32_t FirstNine(py::handle k)
{
    constexpr const char* function = "first_nine";
    const uint64_t value = Unsigned(k, function, "k");
    return Call(function, [&] {
        py::gil_scoped_release release;
        return torvane::first_nine(value);
    });
}

// Runs with the GIL held and takes no options. The result is a number, not a string of digits, so
// leading zeros are lost: F(10) = 55 gives 55.
uint32_t LastNine(py::handle k)
{
    return torvane::last_nine(Unsigned(k, "last_nine", "k"));
}

} // namespace

// The name becomes part of the init function that Python looks up, PyInit__torvane, so it has to
// match the name of the built extension file.
PYBIND11_MODULE(_torvane, m)
{
    py::options options;
    // This has to come before the definitions below, since pybind11 composes each docstring when
    // def runs; the setting lasts as long as the options object does.
    options.disable_function_signatures();

    m.doc() = "Fibonacci numbers F(K) whose first nine and last nine decimal digits are both an\n"
              "arrangement of 1 to 9 (hits), for any K below 2**64, or (ends='first' or\n"
              "'last') whose first nine alone or last nine alone are: the compiled part of\n"
              "the package torvane.";
    m.attr("max_threads") = torvane::max_threads;

    RegisterHitBuffer(m);
    // Needed before iter_hits can hand out an iterator, as pybind11 converts a returned
    // HitIterator only once its type is known.
    RegisterHitIterator(m);

    // from is a keyword in Python and could not be passed by name, hence the underscore. The bound
    // functions take these arguments as plain handles, so pybind11 converts nothing and the checks
    // in Unsigned and CallOptions decide what is accepted.
    const auto from = py::arg("from_");
    const auto below = py::arg("below");
    const auto threads = py::arg("threads") = 0;
    const auto road = py::arg("road") = "auto";
    const auto ends = py::arg("ends") = "both";

    // The py::arg entries are matched to CountHits's parameters by position, so their order must
    // follow its signature. py::kw_only stands for the * in the docstring: road and ends are
    // accepted by keyword only. The same holds for the other listings and counts below.
    m.def("count_hits", &CountHits, from, below, threads, py::kw_only(), road, ends,
          "count_hits(from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The number of hits with from_ <= K < below (every K below 2**64 in about a\n"
          "second on one core; with ends='first' or 'last' in less). Lets the GIL go\n"
          "while it counts; Ctrl+C raises KeyboardInterrupt.");
    m.def("hits", &Hits, from, below, threads, py::kw_only(), road, ends,
          "hits(from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The hits with from_ <= K < below as a list of (K, first nine digits, last\n"
          "nine digits), in increasing K. About 1.5e-7 of all K are hits (with\n"
          "ends='first' 3.9e-4, with 'last' 3.8e-4), and a tuple costs some 170 bytes:\n"
          "for long ranges take hits_array() or iter_hits(). Lets the GIL go while it\n"
          "lists; Ctrl+C raises KeyboardInterrupt.");
    m.def("hits_array", &HitsArray, from, below, threads, py::kw_only(), road, ends,
          "hits_array(from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The hits with from_ <= K < below as a numpy structured array, in increasing\n"
          "K: fields k (uint64, exact up to 2**64 - 1), first9 and last9 (uint32), 16\n"
          "bytes a hit and no Python object for any. Imports numpy. Lets the GIL go\n"
          "while it lists; Ctrl+C raises KeyboardInterrupt.");
    m.def("iter_hits", &IterHits, from, below, threads, py::kw_only(), road, ends, py::arg("batch") = py::none(),
          "iter_hits(from_, below, threads=0, *, road='auto', ends='both', batch=None)\n--\n\n"
          "The hits with from_ <= K < below, in increasing K, as they are found: a\n"
          "HitIterator that yields (K, first9, last9) tuples, or with batch = n numpy\n"
          "arrays as hits_array() makes, of n hits each (the last may hold fewer).\n"
          "Memory stays bounded whatever the range (a few thousand hits ahead, and a\n"
          "batch). The listing starts at once, on threads of its own; close() (or a\n"
          "with block, or dropping the iterator) stops it. Ctrl+C while it waits\n"
          "raises KeyboardInterrupt.");
    // n comes first here, ahead of the shared arguments, as in NthHit.
    m.def("nth_hit", &NthHit, py::arg("n"), from, below, threads, py::kw_only(), road, ends,
          "nth_hit(n, from_, below, threads=0, *, road='auto', ends='both')\n--\n\n"
          "The n-th hit with from_ <= K < below, counted from from_ (n >= 1), as\n"
          "(K, first9, last9); None when the range holds fewer than n. Found from\n"
          "counts, not by listing: it costs a few counts of the range, whatever n.\n"
          "Lets the GIL go while it counts; Ctrl+C raises KeyboardInterrupt.");
    m.def("first_nine", &FirstNine, py::arg("k"),
          "first_nine(k)\n--\n\n"
          "The first nine digits of F(k), certified; F(k) itself when it has fewer\n"
          "than nine digits (k <= 39). 1 <= k <= 2**64 - 1.");
    m.def("last_nine", &LastNine, py::arg("k"),
          "last_nine(k)\n--\n\n"
          "F(k) mod 10**9, for any k from 0 to 2**64 - 1.");
    // Bound straight to the library's function: there are no arguments to check.
    m.def("default_threads", &torvane::default_threads,
          "default_threads()\n--\n\n"
          "The threads a call with threads=0 takes: the CPUs this process may run on\n"
          "(its affinity mask), at least 1 and at most max_threads.");
    m.def("version", &torvane::version,
          "version()\n--\n\n"
          "The library's version, such as '0.4.0'.");
}
