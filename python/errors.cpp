// The library's errors as Python's (errors.h). The library's messages begin
// with its own function's name ("torvane::for_each_hit: "), which is put
// back by the name the Python caller knows.
#include "errors.h"

#include <cstring>
#include <string>

namespace torvane_py {
namespace {

std::string Message(const char* function, const char* what)
{
    constexpr const char prefix[] = "torvane::";
    if (std::strncmp(what, prefix, sizeof prefix - 1) == 0) {
        if (const char* rest = std::strstr(what, ": "))
            what = rest + 2;
    }
    return std::string(function) + ": " + what;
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
        Raise(PyExc_ValueError, Message(function, error.what()));
    if (dynamic_cast<const torvane::out_of_memory*>(&error) != nullptr)
        RaiseOutOfMemory(function);
    Raise(PyExc_RuntimeError, Message(function, error.what()));
}

void RaiseOutOfMemory(const char* function)
{
    Raise(PyExc_MemoryError, std::string(function) + ": out of memory");
}

} // namespace torvane_py
