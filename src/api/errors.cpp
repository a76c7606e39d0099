// The library's exceptions: their key functions here, so that their type
// information lives in libtorvane once and a program catches them by type
// across the shared library's edge.
#include "torvane/torvane.hpp"

namespace torvane {

error::~error() = default;

invalid_argument::invalid_argument(const std::string& message) : std::invalid_argument(message) {}
invalid_argument::~invalid_argument() = default;
const char* invalid_argument::what() const noexcept
{
    return std::invalid_argument::what();
}

out_of_memory::out_of_memory() noexcept = default;
out_of_memory::~out_of_memory() = default;
const char* out_of_memory::what() const noexcept
{
    return "torvane: out of memory";
}

thread_error::thread_error(std::error_code code, const std::string& message) : std::system_error(code, message) {}
thread_error::~thread_error() = default;
const char* thread_error::what() const noexcept
{
    return std::system_error::what();
}

stopped::stopped(const std::string& message) : std::runtime_error(message) {}
stopped::~stopped() = default;
const char* stopped::what() const noexcept
{
    return std::runtime_error::what();
}

internal_error::internal_error(const std::string& message) : std::logic_error(message) {}
internal_error::~internal_error() = default;
const char* internal_error::what() const noexcept
{
    return std::logic_error::what();
}

} // namespace torvane
