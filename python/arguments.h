// The module's arguments as the library takes them, and the one set of
// options every count and listing shares. Python's conventions: TypeError
// for what is not of the argument's type, ValueError for a value out of its
// range, each naming the function and the argument; never OverflowError or
// MemoryError for a number that is merely large.
#pragma once

#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

namespace torvane_py {

namespace py = pybind11;

// value as an integer from least to most. An integer is an int or has
// __index__ (numpy's integers do), but is not a bool or a numpy.bool_.
uint64_t Unsigned(py::handle value, const char* function, const char* name, uint64_t least = 0,
                  uint64_t most = std::numeric_limits<uint64_t>::max());

// value as a K or a count: an integer from least to 2**128 - 1.
torvane::uint128 Wide(py::handle value, const char* function, const char* name, uint64_t least = 0);

// A new reference to the int of value, or null with a Python error set.
PyObject* WideInt(torvane::uint128 value);

// The options of a count, listing or nth_hit: threads (0 to 2**32 - 1
// here; the library's own check then caps them at max_threads), the road
// ('auto', 'walk' or 'lattice'), the ends ('both', 'first' or 'last'), and
// the poll that turns Ctrl+C into KeyboardInterrupt. A new option of the
// library's becomes one more parameter here and a keyword of each function.
torvane::Options CallOptions(const char* function, py::handle threads, py::handle road, py::handle ends);

// The poll of every long call: called by the library on the calling thread
// (which has let the GIL go) between the steps of its work and every 50 ms
// or so while it waits (torvane.hpp says how often), it takes the GIL and runs
// Python's signal handlers; what they raise (KeyboardInterrupt) is thrown
// through the library, which stops and joins its threads and hands it back
// unchanged.
bool CheckSignals(double share);

} // namespace torvane_py
