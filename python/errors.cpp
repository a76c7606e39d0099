// The library's errors as Python's (errors.h), by their type: each
// error's reason() (its message without the library's name for the call)
// after the name the Python caller knows.
#include "errors.h"

#include <string>

namespace torvane_py {
namespace {

std::string Message(const char* function, const torvane::error& error)
{
    return std::string(function) + ": " + error.reason();
}

[[noreturn]] void Raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

} // namespace

void RaiseLibraryError(const char* function, const torvane::error& error)
{
    if (dynamic_cast<const torvane::invalid_argument*>(&error) != nullptr)
        Raise(PyExc_ValueError, Message(function, error));
    if (dynamic_cast<const torvane::out_of_memory*>(&error) != nullptr)
        RaiseOutOfMemory(function);
    Raise(PyExc_RuntimeError, Message(function, error));
}

void RaiseOutOfMemory(const char* function)
{
    Raise(PyExc_MemoryError, std::string(function) + ": out of memory");
}

} // namespace torvane_py
