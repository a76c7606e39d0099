// The files torvane-range writes, on POSIX (files.h).
#include "files.h"

#include "stops.h"
#include "writes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <cstdio> // renameat2 and RENAME_NOREPLACE, where the C library has them

namespace torvane::range {

// Outputs pass 2 GiB: the build asks for 64-bit offsets (_FILE_OFFSET_BITS).
static_assert(sizeof(off_t) >= 8, "torvane-range's files need a 64-bit off_t");

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

} // namespace

NameKey KeyOf(const std::string& path)
{
    NameKey key;
    key.path = path;
    key.base = BaseOf(path);
    struct stat info;
    if (stat(FolderOf(path).c_str(), &info) == 0) {
        key.folderFound = true;
        key.folderDevice = info.st_dev;
        key.folderInode = info.st_ino;
    }
    if (lstat(path.c_str(), &info) == 0) {
        key.exists = true;
        key.device = info.st_dev;
        key.inode = info.st_ino;
    }
    if (stat(path.c_str(), &info) == 0) {
        key.leads = true;
        key.leadsDevice = info.st_dev;
        key.leadsInode = info.st_ino;
    }
    return key;
}

bool SameName(const NameKey& x, const NameKey& y)
{
    if (x.path == y.path)
        return true;
    if (x.exists && y.exists && x.device == y.device && x.inode == y.inode)
        return true;
    if (x.leads && y.leads && x.leadsDevice == y.leadsDevice && x.leadsInode == y.leadsInode)
        return true;
    return x.folderFound && y.folderFound && x.folderDevice == y.folderDevice && x.folderInode == y.folderInode &&
           x.base == y.base;
}

bool SameName(const std::string& a, const std::string& b)
{
    return a == b || SameName(KeyOf(a), KeyOf(b));
}

namespace {

// The folder of path can be written in: false with *message set.
bool FolderWritable(const std::string& path, std::string* message)
{
    const std::string folder = FolderOf(path);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = errno != 0 ? errno : ENOTDIR;
        *message = path + ": cannot write in its folder " + folder + ": " + std::strerror(error);
        return false;
    }
    return true;
}

// An exclusive lock on the whole of fd's file, at once or not at all. Where
// the system has them, an open file description's POSIX lock (F_OFD_SETLK):
// one per open file, like flock's, and the same lock as other hosts' over
// NFS and as processes' on the NFS server itself, which flock's is not
// there. Else flock.
bool LockWhole(int fd)
{
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A kernel older than the call (before Linux 3.15): flock.
#endif
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

unsigned KeepStandardDescriptors()
{
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1u << fd;
        // The lowest free number: fd itself, 0, 1 and 2 being taken in order.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    return closed;
}

std::vector<std::string> OutputNames(const std::string& output)
{
    return {output, output + ".part", output + ".state", output + ".state.new", output + ".lock"};
}

std::vector<std::string> RecordNames(const std::string& record)
{
    return {record, record + ".new"};
}

std::string NotRegular(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return "";
    return KindOf(info.st_mode);
}

std::string NotRegularInput(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return "";
    return KindOf(info.st_mode);
}

namespace {

// fd, opened with O_NONBLOCK, once it is known to be a regular file: the
// flag cleared (a regular file does not care, and a FIFO put there is never
// waited on). None with errno set (EINVAL: not a regular file).
FileDescriptor RegularOnly(int opened)
{
    FileDescriptor fd(opened);
    if (!fd)
        return fd;
    struct stat info;
    int error = 0;
    if (fstat(fd.Get(), &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        fd = FileDescriptor();
        errno = error;
    }
    return fd;
}

} // namespace

FileDescriptor OpenInput(const std::string& path)
{
    // Looked at first, so that no device is even opened; then O_NONBLOCK,
    // so that a FIFO put there meanwhile is not waited on, and the file
    // held open looked at again.
    if (!NotRegularInput(path).empty()) {
        errno = EINVAL;
        return FileDescriptor();
    }
    return RegularOnly(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

bool ReadWhole(int fd, size_t limit, std::string* text)
{
    char buffer[4096];
    text->clear();
    while (text->size() <= limit) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        text->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

PathCheck CheckRunPaths(const std::string& output, const std::string& record, std::string* message)
{
    std::vector<std::string> names;
    if (!output.empty())
        names = OutputNames(output);
    if (!record.empty())
        for (const std::string& name : RecordNames(record))
            names.push_back(name);
    for (const std::string& name : names) {
        if (BaseOf(name).empty() || BaseOf(name) == "." || BaseOf(name) == "..") {
            *message = name + ": not a file name";
            return PathCheck::Refused;
        }
        const std::string kind = NotRegular(name);
        if (!kind.empty()) {
            *message = name + ": " + kind + ", not a regular file; torvane-range writes only regular files of its own";
            return PathCheck::Refused;
        }
    }
    if (!output.empty() && !record.empty())
        for (const std::string& mine : OutputNames(output))
            for (const std::string& theirs : RecordNames(record))
                if (SameName(mine, theirs)) {
                    *message = "--record " + record + ": " +
                               (theirs == record ? "is " : "its temporary " + theirs + " is ") +
                               (mine == output ? "the --output file itself" : mine + ", a file of --output " + output) +
                               "; choose another";
                    return PathCheck::Refused;
                }
    if ((!output.empty() && !FolderWritable(output, message)) || (!record.empty() && !FolderWritable(record, message)))
        return PathCheck::Failed;
    return PathCheck::Ok;
}

FileDescriptor CreateFresh(const std::string& path)
{
    return FileDescriptor(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

FileDescriptor OpenRegular(const std::string& path, int flags)
{
    return RegularOnly(open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool SyncFolderOf(const std::string& path)
{
    const FileDescriptor fd(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && fsync(fd.Get()) == 0;
}

bool ReplaceFile(const std::string& path, std::string_view text)
{
    const std::string temporary = path + ".new";
    // A temporary left by a stopped run is ours to remove; anything else of
    // that name is refused by CreateFresh.
    if (NotRegular(temporary).empty())
        unlink(temporary.c_str());
    FileDescriptor fd = CreateFresh(temporary);
    if (!fd)
        return false;
    // A regular file's write is not cut short by a signal; one that is,
    // all the same, goes on: the state is what a stop must leave.
    const bool written = WriteLines(fd.Get(), text, Unchunked, NeverStop) && fsync(fd.Get()) == 0;
    const int saved = errno;
    fd.Close();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = written ? errno : saved;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return SyncFolderOf(path);
}

bool MoveIntoPlace(const std::string& from, const std::string& to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return SyncFolderOf(to);
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without RENAME_NOREPLACE: a second name, which fails if
    // `to` exists, then the first removed; one without hard links either: a
    // rename once `to` is seen absent.
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) != 0)
            return false;
        return SyncFolderOf(to);
    }
    if (errno == EEXIST)
        return false;
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    if (rename(from.c_str(), to.c_str()) != 0)
        return false;
    return SyncFolderOf(to);
}

OutputLock::Result OutputLock::Take(const std::string& output)
{
    path_ = output + ".lock";
    // A run that removed the lock file as this one opened it: try again on
    // the new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        created_ = true;
        FileDescriptor fd(open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (!fd && errno == EEXIST) {
            created_ = false;
            fd = FileDescriptor(open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd && errno == ENOENT)
                continue;
        }
        if (!fd)
            return Result::Failed;
        struct stat held, named;
        if (fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            errno = EINVAL;
            return Result::Failed;
        }
        if (!LockWhole(fd.Get()))
            return errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES ? Result::Busy : Result::Failed;
        if (lstat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            descriptor_ = std::move(fd);
            return Result::Locked;
        }
    }
    errno = EAGAIN;
    return Result::Failed;
}

void OutputLock::RemoveAndRelease()
{
    if (!descriptor_)
        return;
    unlink(path_.c_str());
    Release();
}

void OutputLock::Release()
{
    descriptor_ = FileDescriptor();
}

} // namespace torvane::range
