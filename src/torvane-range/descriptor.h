// An open file descriptor that is closed when its owner goes, however it
// goes: every file torvane-range opens is held by one, so that no path
// through the code (a refusal, a failure, an exception) leaves one open. A
// close that fails where it matters (a file written) is asked for with
// Close and reported; the destructor's close keeps errno as it was, so that
// a failure being reported is not overwritten by the cleaning up after it.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace torvane::range {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes fd (< 0: none).
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { Drop(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Drop();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Closes it now: false with errno set when the close failed.
    bool Close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || close(fd) == 0;
    }

private:
    void Drop() noexcept
    {
        if (fd_ < 0)
            return;
        const int saved = errno;
        close(fd_);
        fd_ = -1;
        errno = saved;
    }

    int fd_ = -1;
};

} // namespace torvane::range
