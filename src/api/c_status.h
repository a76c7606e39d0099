// What every C call shares (c_api.cpp, c_api_wide.cpp): the message of the
// last failure, kept for torvane_error_message in a buffer of the calling
// thread's own (plain bytes, no destructor to register for the thread);
// every exception as a status; the options a program filled as the C++
// options.
#pragma once

#include "torvane/torvane.h"
#include "torvane/torvane.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace torvane::c_api {

inline thread_local char LastError[512];

inline int Fail(int status, const char* message)
{
    std::snprintf(LastError, sizeof LastError, "%s", message);
    return status;
}

// body(), its exceptions as statuses.
template <typename Body>
int Status(Body&& body) noexcept
{
    try {
        return body();
    } catch (const torvane::invalid_argument& e) {
        return Fail(TORVANE_ERROR_ARGUMENT, e.what());
    } catch (const torvane::out_of_memory& e) {
        return Fail(TORVANE_ERROR_MEMORY, e.what());
    } catch (const torvane::thread_error& e) {
        return Fail(TORVANE_ERROR_THREADS, e.what());
    } catch (const torvane::stopped& e) {
        return Fail(TORVANE_STOPPED, e.what());
    } catch (const std::bad_alloc&) {
        return Fail(TORVANE_ERROR_MEMORY, "torvane: out of memory");
    } catch (const std::exception& e) {
        return Fail(TORVANE_ERROR_INTERNAL, e.what());
    } catch (...) {
        return Fail(TORVANE_ERROR_INTERNAL, "torvane: an exception of no known type (from a callback?)");
    }
}

inline int NullArgument(const char* function, const char* name)
{
    char message[160];
    std::snprintf(message, sizeof message, "%s: %s must not be NULL", function, name);
    return Fail(TORVANE_ERROR_ARGUMENT, message);
}

// The options a program filled, read as far as its struct_size says: the
// fields of a struct from an older header than the library's would take
// their defaults (none is older than struct_size itself). Throws
// invalid_argument naming function for a struct_size, road or ends that is
// none of the header's.
torvane::Options OptionsOf(const char* function, const torvane_options& options);

} // namespace torvane::c_api
