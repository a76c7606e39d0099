// The library's errors as Python's, named for the module's function:
//   torvane::invalid_argument  ValueError
//   torvane::out_of_memory     MemoryError (so is a std::bad_alloc of the
//                              module's own)
//   torvane::thread_error      RuntimeError, with the system's reason (as
//                              Python's threading says it cannot start one)
//   any other torvane::error   RuntimeError
// What a callback of the module's threw (KeyboardInterrupt from the poll)
// passes through unchanged.
#pragma once

#include "torvane/torvane.hpp"

#include <pybind11/pybind11.h>

#include <new>

namespace torvane_py {

namespace py = pybind11;

// Raises the Python exception for error (by py::error_already_set).
[[noreturn]] void RaiseLibraryError(const char* function, const torvane::error& error);
[[noreturn]] void RaiseOutOfMemory(const char* function);

// body() with the library's errors raised as Python's. body lets the GIL go
// in a scope of its own, so that the GIL is held again here.
template <typename Body>
auto Call(const char* function, Body&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const torvane::error& error) {
        RaiseLibraryError(function, error);
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory(function);
    }
}

} // namespace torvane_py
