// The library's exceptions: their key functions here, so that their type
// information lives in libtorvane once and a program catches them by type
// across the shared library's edge.
#include "torvane/torvane.hpp"

namespace torvane {

error::~error() = default;

// The result points into what()'s own text, past the function's name, so it lives no longer than
// that text does.
const char* error::reason() const noexcept
{
    return what() + reason_at_;
}

invalid_argument::invalid_argument(const std::string& message) : std::invalid_argument(message) {}
// The 2 is for the colon and the space: a function name of 10 characters puts the reason at offset
// 12. Changing the separator means changing this number in each such constructor.
invalid_argument::invalid_argument(const std::string& function, const std::string& reason)
    : std::invalid_argument(function + ": " + reason), error(function.size() + 2)
{
}
invalid_argument::~invalid_argument() = default;
// Overrides what() for the standard base and for error alike, so a handler of either type reads
// the same message.
const char* invalid_argument::what() const noexcept
{
    return std::invalid_argument::what();
}

// The offset must follow the literal in what() below: skipping 9 characters leaves "out of
// memory".
out_of_memory::out_of_memory() noexcept : error(9) {} // "torvane: out of memory"
out_of_memory::~out_of_memory() = default;
// A literal needs no allocation, which could fail again at this point.
const char* out_of_memory::what() const noexcept
{
    return "torvane: out of memory";
}

thread_error::thread_error(std::error_code code, const std::string& message) : std::system_error(code, message) {}
// std::system_error adds the code's description to the text, so what() holds more than the string
// given here.
thread_error::thread_error(std::error_code code, const std::string& function, const std::string& reason)
    : std::system_error(code, function + ": " + reason), error(function.size() + 2)
{
}
thread_error::~thread_error() = default;
const char* thread_error::what() const noexcept
{
    return std::system_error::what();
}

stopped::stopped(const std::string& message) : std::runtime_error(message) {}
stopped::stopped(const std::string& function, const std::string& reason)
    : std::runtime_error(function + ": " + reason), error(function.size() + 2)
{
}
stopped::~stopped() = default;
const char* stopped::what() const noexcept
{
    return std::runtime_error::what();
}

internal_error::internal_error(const std::string& message) : std::logic_error(message) {}
internal_error::internal_error(const std::string& function, const std::string& reason)
    : std::logic_error(function + ": " + reason), error(function.size() + 2)
{
}
internal_error::~internal_error() = default;
const char* internal_error::what() const noexcept
{
    return std::logic_error::what();
}

} // namespace torvane
