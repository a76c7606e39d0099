// The Python module torvane: the library's count, listing and digits.
//
//   >>> import torvane
//   >>> torvane.count_hits(1, 10**12)
//   146436
//   >>> torvane.hits(1, 999999999)[0]
//   (329468, 245681739, 352786941)
//
// Every argument is an int (or has __index__, as numpy's integers do; a bool
// is not taken) from 0 to 2**64 - 1, threads from 0 to 2**32 - 1; anything
// else raises ValueError, as does first_nine(0). The counts and listings run
// without the GIL, so other Python threads go on meanwhile.
#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// value as an integer from least to most, or ValueError naming the function
// and the argument. (Never the value's repr: that of a huge int is itself an
// error in Python 3.11.)
uint64_t Unsigned(py::handle value, const char* function, const char* name, uint64_t least = 0,
                  uint64_t most = std::numeric_limits<uint64_t>::max())
{
    const std::string what = std::string(function) + ": " + name;
    PyObject* const object = value.ptr();
    if (PyBool_Check(object) || !PyIndex_Check(object))
        throw py::value_error(what + " must be an integer, not " + Py_TYPE(object)->tp_name);
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (!index)
        throw py::error_already_set();
    const std::string range = " must be an integer from " + std::to_string(least) + " to " + std::to_string(most);
    const int sign = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
    if (sign < 0)
        throw py::error_already_set();
    if (sign == 1)
        throw py::value_error(what + range + ", not a negative number");
    const unsigned long long result = PyLong_AsUnsignedLongLong(index.ptr());
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error(what + range + ", not a number of 2**64 or more");
    }
    if (result < least || result > most)
        throw py::value_error(what + range + ", not " + std::to_string(result));
    return result;
}

unsigned Threads(py::handle value, const char* function)
{
    return static_cast<unsigned>(Unsigned(value, function, "threads", 0, std::numeric_limits<unsigned>::max()));
}

uint64_t CountHits(py::handle from, py::handle below, py::handle threads)
{
    const uint64_t a = Unsigned(from, "count_hits", "from_");
    const uint64_t b = Unsigned(below, "count_hits", "below");
    const unsigned n = Threads(threads, "count_hits");
    py::gil_scoped_release release;
    return torvane::count_hits(a, b, n);
}

py::list Hits(py::handle from, py::handle below, py::handle threads)
{
    const uint64_t a = Unsigned(from, "hits", "from_");
    const uint64_t b = Unsigned(below, "hits", "below");
    const unsigned n = Threads(threads, "hits");
    std::vector<torvane::Hit> found;
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        torvane::for_each_hit(
            a, b,
            [&](std::span<const torvane::Hit> batch) {
                found.insert(found.end(), batch.begin(), batch.end());
                // Ctrl+C between batches: the KeyboardInterrupt stays set.
                py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    return false;
                }
                return true;
            },
            n);
    }
    if (interrupted)
        throw py::error_already_set();
    py::list result(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        result[i] = py::make_tuple(found[i].k, found[i].first9, found[i].last9);
    return result;
}

uint32_t FirstNine(py::handle k)
{
    // k >= 1: F(0) = 0 has no leading digits.
    const uint64_t value = Unsigned(k, "first_nine", "k", 1);
    py::gil_scoped_release release;
    return torvane::first_nine(value);
}

uint32_t LastNine(py::handle k)
{
    return torvane::last_nine(Unsigned(k, "last_nine", "k"));
}

} // namespace

PYBIND11_MODULE(torvane, m)
{
    // The signatures as Python code would write them, not pybind11's
    // (which would say "object" for every argument).
    py::options options;
    options.disable_function_signatures();

    m.doc() = "Fibonacci numbers F(K) whose first nine and last nine decimal digits are both an\n"
              "arrangement of 1 to 9 (hits), for any K below 2**64. Ranges are half-open,\n"
              "from_ <= K < below, K counted from F(1) = F(2) = 1; an empty range gives\n"
              "nothing. threads = 0 means the CPUs this process may run on.";
    m.attr("__version__") = torvane::version();

    m.def("count_hits", &CountHits, py::arg("from_"), py::arg("below"), py::arg("threads") = 0,
          "count_hits(from_: int, below: int, threads: int = 0) -> int\n\n"
          "The number of hits with from_ <= K < below (below 2**64 in about a second on\n"
          "one core). Releases the GIL while it counts.");
    m.def("hits", &Hits, py::arg("from_"), py::arg("below"), py::arg("threads") = 0,
          "hits(from_: int, below: int, threads: int = 0) -> list[tuple[int, int, int]]\n\n"
          "The hits with from_ <= K < below as (K, first nine digits, last nine digits),\n"
          "in increasing K. About 1.5e-7 of all K are hits, so the list is that share of\n"
          "the range long. Releases the GIL while it searches; Ctrl+C stops it between\n"
          "batches of hits.");
    m.def("first_nine", &FirstNine, py::arg("k"),
          "first_nine(k: int) -> int\n\n"
          "The first nine digits of F(k), certified; F(k) itself when it has fewer than\n"
          "nine digits (k <= 39). k >= 1.");
    m.def("last_nine", &LastNine, py::arg("k"),
          "last_nine(k: int) -> int\n\n"
          "F(k) mod 10**9, for any k from 0 to 2**64 - 1.");
}
