// Arguments from Python objects: integers by __index__, never by float or
// str; the road by name.
#include "arguments.h"

#include <cstring>
#include <optional>
#include <string>

namespace torvane_py {
namespace {

std::string Named(const char* function, const char* name)
{
    return std::string(function) + ": " + name;
}

const char* TypeName(py::handle value)
{
    return Py_TYPE(value.ptr())->tp_name;
}

// numpy's bool type has __index__ (deprecated) but is no integer. Told by
// its name, so that numpy need not be imported: "numpy.bool_" in numpy 1,
// "numpy.bool" in numpy 2; it cannot be subclassed.
bool IsNumpyBool(py::handle value)
{
    const char* name = TypeName(value);
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// value's integer when it is one from 0 to 2**64 - 1, nullopt when it is an
// integer outside that; TypeError when it is no integer. (Never the value's
// repr in a message: that of a huge int is itself an error in Python 3.11.)
std::optional<uint64_t> AsUint64(py::handle value, const char* function, const char* name)
{
    PyObject* const object = value.ptr();
    if (!PyLong_CheckExact(object) && (PyBool_Check(object) || IsNumpyBool(value) || !PyIndex_Check(object)))
        throw py::type_error(Named(function, name) + " must be an integer, not " + TypeName(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (!index)
        throw py::error_already_set();
    const unsigned long long result = PyLong_AsUnsignedLongLong(index.ptr());
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // OverflowError: negative, or 2**64 or more.
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<uint64_t>(result);
}

torvane::Road RoadNamed(py::handle value, const char* function)
{
    const std::string what = Named(function, "road");
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(what + " must be a str ('auto', 'walk' or 'lattice'), not " + TypeName(value));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr)
        throw py::error_already_set();
    const std::string name(text, static_cast<size_t>(size));
    if (name == "auto")
        return torvane::Road::Auto;
    if (name == "walk")
        return torvane::Road::Walk;
    if (name == "lattice")
        return torvane::Road::Lattice;
    throw py::value_error(what + " must be 'auto', 'walk' or 'lattice'" + (name.size() <= 20 ? ", not '" + name + "'" : ""));
}

} // namespace

uint64_t Unsigned(py::handle value, const char* function, const char* name, uint64_t least, uint64_t most)
{
    const std::optional<uint64_t> result = AsUint64(value, function, name);
    if (!result || *result < least || *result > most)
        throw py::value_error(Named(function, name) + " must be an integer from " + std::to_string(least) + " to " +
                              std::to_string(most) + (result ? ", not " + std::to_string(*result) : ""));
    return *result;
}

torvane::Options CallOptions(const char* function, py::handle threads, py::handle road)
{
    torvane::Options options;
    // Up to what the library's type holds, so that the library's own check
    // says what is too many; past that the same words from here.
    const std::optional<uint64_t> n = AsUint64(threads, function, "threads");
    if (!n || *n > std::numeric_limits<unsigned>::max())
        throw py::value_error(Named(function, "threads") + " must be an integer from 0 to " +
                              std::to_string(torvane::max_threads) + (n ? ", not " + std::to_string(*n) : ""));
    options.threads = static_cast<unsigned>(*n);
    options.road = RoadNamed(road, function);
    options.poll = CheckSignals;
    return options;
}

bool CheckSignals(double)
{
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    return true;
}

} // namespace torvane_py
