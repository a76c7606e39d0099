// Arguments from Python objects: integers by __index__, never by float or
// str; the road and the ends by name.
#include "arguments.h"

#include <cstring>
#include <initializer_list>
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

// The names as a message gives them: 'a', 'b' or 'c'.
std::string Listed(std::initializer_list<const char*> names)
{
    std::string text;
    size_t i = 0;
    for (const char* name : names) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string("'") + name + "'";
        ++i;
    }
    return text;
}

// The index in names of value, a str that must be one of them.
size_t Chosen(py::handle value, const char* function, const char* argument, std::initializer_list<const char*> names)
{
    const std::string what = Named(function, argument);
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(what + " must be a str (" + Listed(names) + "), not " + TypeName(value));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr)
        throw py::error_already_set();
    const std::string name(text, static_cast<size_t>(size));
    size_t i = 0;
    for (const char* candidate : names) {
        if (name == candidate)
            return i;
        ++i;
    }
    throw py::value_error(what + " must be " + Listed(names) + (name.size() <= 20 ? ", not '" + name + "'" : ""));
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

torvane::Options CallOptions(const char* function, py::handle threads, py::handle road, py::handle ends)
{
    torvane::Options options;
    // Up to what the library's type holds, so that the library's own check
    // says what is too many; past that the same words from here.
    const std::optional<uint64_t> n = AsUint64(threads, function, "threads");
    if (!n || *n > std::numeric_limits<unsigned>::max())
        throw py::value_error(Named(function, "threads") + " must be an integer from 0 to " +
                              std::to_string(torvane::max_threads) + (n ? ", not " + std::to_string(*n) : ""));
    options.threads = static_cast<unsigned>(*n);
    // Each name at its value's place.
    constexpr torvane::Road road_named[] = {torvane::Road::Auto, torvane::Road::Walk, torvane::Road::Lattice};
    options.road = road_named[Chosen(road, function, "road", {"auto", "walk", "lattice"})];
    constexpr torvane::Ends ends_named[] = {torvane::Ends::Both, torvane::Ends::First, torvane::Ends::Last};
    options.ends = ends_named[Chosen(ends, function, "ends", {"both", "first", "last"})];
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
