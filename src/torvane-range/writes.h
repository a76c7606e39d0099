// torvane-range's one write loop, and the messages and results it writes
// with it: the listing's lines to standard output or a file, a state or a
// record to its file, a shard's bytes into a merge's whole, a message to
// standard error, a summary to standard output.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::range {

// WriteLines's chunk for writes that need not end at line ends.
inline constexpr size_t Unchunked = SIZE_MAX;

// Writes text (whole lines, with a chunk other than Unchunked) to
// descriptor in writes of at most chunk bytes, each ending at a line end.
// A write cut short or interrupted by a signal goes on unless the stop flag
// is set; then the line it cut is given up to 0.3 s to be finished, and it
// returns false (errno EINTR). A descriptor that is non-blocking is waited
// on (poll) rather than failed with EAGAIN. Writes of at most PIPE_BUF
// bytes to a pipe are atomic: a pipe never gets a cut line, however the run
// ends. false on a failure (errno set).
bool WriteLines(int descriptor, std::string_view text, size_t chunk, const volatile std::sig_atomic_t& stop);

// The size of the writes WriteLines should make to descriptor: PIPE_BUF for
// pipes, sockets and terminals, a megabyte for regular files.
size_t ChunkFor(int descriptor);

// text on standard error, in one write where it can; a failure there cannot
// be reported. After a stop, a terminal that stopped reading holds it up for
// at most the 100 ms to the next SIGALRM (stops.h).
void Say(std::string_view text);

// "torvane-range: MESSAGE" on standard error; returns status.
int Complain(const std::string& message, int status);

// text on standard output, whole, whatever signal comes: false with errno
// set when it cannot be written.
bool Print(std::string_view text);

} // namespace torvane::range
