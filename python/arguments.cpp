// Arguments from Python objects: integers by __index__, never by float or
// str; the road and the ends by the library's names.
#include "arguments.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

// The names of an enum's values, in order, from the library's table
// (torvane::to_string): "'a', 'b' or 'c'" in a message.
template <typename Enum>
std::string Listed()
{
    std::string text;
    for (int i = 0; const char* name = torvane::to_string(static_cast<Enum>(i)); ++i) {
        const bool last = torvane::to_string(static_cast<Enum>(i + 1)) == nullptr;
        text += (i == 0 ? "" : last ? " or " : ", ") + std::string("'") + name + "'";
    }
    return text;
}

// The value named by value, a str that must be one of the enum's names;
// parse is the library's (torvane::parse_road, torvane::parse_ends).
template <typename Enum>
Enum Chosen(py::handle value, const char* function, const char* argument,
            std::optional<Enum> (*parse)(std::string_view) noexcept)
{
    const std::string what = Named(function, argument);
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(what + " must be a str (" + Listed<Enum>() + "), not " + TypeName(value));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr)
        throw py::error_already_set();
    const std::string name(text, static_cast<size_t>(size));
    if (const std::optional<Enum> chosen = parse(name))
        return *chosen;
    throw py::value_error(what + " must be " + Listed<Enum>() + (name.size() <= 20 ? ", not '" + name + "'" : ""));
}

// value's integer when it is one from 0 to 2**128 - 1, nullopt when it is an
// integer outside that; TypeError when it is no integer.
std::optional<torvane::uint128> AsUint128(py::handle value, const char* function, const char* name)
{
    PyObject* const object = value.ptr();
    if (!PyLong_CheckExact(object) && (PyBool_Check(object) || IsNumpyBool(value) || !PyIndex_Check(object)))
        throw py::type_error(Named(function, name) + " must be an integer, not " + TypeName(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (!index)
        throw py::error_already_set();
    const unsigned long long low = PyLong_AsUnsignedLongLong(index.ptr());
    if (low != static_cast<unsigned long long>(-1) || !PyErr_Occurred())
        return torvane::uint128{low};
    // OverflowError: negative, or 2**64 or more.
    PyErr_Clear();
    const int negative = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
    if (negative < 0)
        throw py::error_already_set();
    if (negative != 0)
        return std::nullopt;
    const py::object high = py::reinterpret_steal<py::object>(PyNumber_Rshift(index.ptr(), py::int_(64).ptr()));
    if (!high)
        throw py::error_already_set();
    const unsigned long long highWord = PyLong_AsUnsignedLongLong(high.ptr());
    if (highWord == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt; // 2**128 or more
    }
    const unsigned long long lowWord = PyLong_AsUnsignedLongLongMask(index.ptr());
    if (lowWord == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        throw py::error_already_set();
    return torvane::make_uint128(highWord, lowWord);
}

} // namespace

torvane::uint128 Wide(py::handle value, const char* function, const char* name, uint64_t least)
{
    const std::optional<torvane::uint128> result = AsUint128(value, function, name);
    if (!result || *result < least)
        throw py::value_error(Named(function, name) + " must be an integer from " + std::to_string(least) +
                              " to 2**128 - 1" + (result ? ", not " + torvane::to_string(*result) : ""));
    return *result;
}

PyObject* WideInt(torvane::uint128 value)
{
    if (torvane::high_word(value) == 0)
        return PyLong_FromUnsignedLongLong(torvane::low_word(value));
    const py::object high = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(torvane::high_word(value)));
    const py::object low = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(torvane::low_word(value)));
    const py::object shift = py::reinterpret_steal<py::object>(PyLong_FromLong(64));
    if (!high || !low || !shift)
        return nullptr;
    const py::object shifted = py::reinterpret_steal<py::object>(PyNumber_Lshift(high.ptr(), shift.ptr()));
    if (!shifted)
        return nullptr;
    return PyNumber_Or(shifted.ptr(), low.ptr());
}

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
    options.road = Chosen<torvane::Road>(road, function, "road", torvane::parse_road);
    options.ends = Chosen<torvane::Ends>(ends, function, "ends", torvane::parse_ends);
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
