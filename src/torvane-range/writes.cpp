// The write loop on POSIX (writes.h).
#include "writes.h"

#include "stops.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvane::range {

namespace {

// How long a line cut by a stop is given to be finished.
constexpr auto FinishLineWithin = std::chrono::milliseconds(300);

// Waits until descriptor takes more bytes (true), or the stop flag is set,
// or `within` has passed (false). Polls of at most 100 ms, each cut short by
// any signal, the clock telling how long it has waited.
bool WaitWritable(int descriptor, const volatile std::sig_atomic_t& stop, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    pollfd watched{descriptor, POLLOUT, 0};
    for (;;) {
        if (stop)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true; // the write says what is wrong, if anything
    }
}

// After a stop in the middle of a line: the rest of that line, if the
// reader takes it soon.
void FinishCutLine(int descriptor, std::string_view rest)
{
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
        return;
    rest = rest.substr(0, end + 1);
    const auto deadline = std::chrono::steady_clock::now() + FinishLineWithin;
    while (!rest.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!WaitWritable(descriptor, NeverStop, left))
            return;
        const ssize_t written = write(descriptor, rest.data(), rest.size());
        if (written < 0 && errno != EINTR && errno != EAGAIN)
            return;
        if (written > 0)
            rest.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

size_t ChunkFor(int descriptor)
{
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode))
        return size_t{1} << 20;
    return PIPE_BUF;
}

bool WriteLines(int descriptor, std::string_view text, size_t chunk, const volatile std::sig_atomic_t& stop)
{
    while (!text.empty()) {
        size_t length = text.size();
        if (length > chunk) {
            // Up to the last line end within the chunk.
            length = text.rfind('\n', chunk - 1) + 1;
            if (length == 0 || length > chunk)
                length = chunk; // a line longer than a chunk: none here
        }
        const ssize_t written = write(descriptor, text.data(), length);
        if (written > 0) {
            const bool cut = text[static_cast<size_t>(written) - 1] != '\n';
            text.remove_prefix(static_cast<size_t>(written));
            if (static_cast<size_t>(written) == length || !stop)
                continue;
            // Cut short by a signal that asks for a stop.
            if (cut)
                FinishCutLine(descriptor, text);
            errno = EINTR;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor (set so by whoever shares it): wait.
            if (!WaitWritable(descriptor, stop, std::chrono::hours(24 * 365))) {
                errno = EINTR;
                return false;
            }
            continue;
        }
        if (errno != EINTR)
            return false;
        if (stop)
            return false; // errno EINTR; nothing of this write went out
    }
    return true;
}

void Say(std::string_view text)
{
    if (!WriteLines(STDERR_FILENO, text, Unchunked, StopSignal)) {
        // Nothing more can be said: the message channel itself failed.
    }
}

int Complain(const std::string& message, int status)
{
    Say("torvane-range: " + message + "\n");
    return status;
}

bool Print(std::string_view text)
{
    return WriteLines(STDOUT_FILENO, text, Unchunked, NeverStop);
}

} // namespace torvane::range
