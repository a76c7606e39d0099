// The files torvane-range writes, and only those: each a regular file of its
// own in a folder, created afresh (O_CREAT | O_EXCL, never through a link)
// and renamed into place, so that no path given to the program, and no name
// it makes from one, ever truncates or replaces a device, a FIFO, a
// directory or the target of a link. And one run at a time per output: a
// lock on FILE.lock, held for the whole run, so that a second run on the
// same output (a retried job while the first still runs) is refused at once
// instead of cutting the first one's file back under it.
#pragma once

#include "descriptor.h"

#include <string>
#include <string_view>
#include <vector>

namespace torvane::range {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens takes their number (and a message meant for
// standard error never lands in the output). Returns those it opened, bit n
// for descriptor n.
unsigned KeepStandardDescriptors();

// The names a run writes: with --output FILE, FILE itself, FILE.part,
// FILE.state, FILE.state.new (the state's temporary) and FILE.lock; with
// --record R, R and R.new.
std::vector<std::string> OutputNames(const std::string& output);
std::vector<std::string> RecordNames(const std::string& record);

// Before any work: every name of the run is absent or a regular file; no
// name of --record is one of --output's (the same folder and name, or the
// same existing file); each folder is there to be written in. Refused (a
// usage error, status 2): a path that is not a regular file, or a clash.
// Failed (status 1): a folder that cannot be written. message says why,
// naming the file.
enum class PathCheck { Ok, Refused, Failed };
PathCheck CheckRunPaths(const std::string& output, const std::string& record, std::string* message);

// A new regular file at path for writing, which must not exist (not even as
// a link): its descriptor, or none with errno set (EEXIST when it does).
FileDescriptor CreateFresh(const std::string& path);

// An existing regular file opened with flags (O_RDONLY or O_RDWR), never
// through a link and never waiting on a FIFO: its descriptor, or none with
// errno set (ENOENT: absent; ELOOP or EINVAL: not a regular file).
FileDescriptor OpenRegular(const std::string& path, int flags);

// What path is when it exists and is not a regular file ("a symbolic link",
// "a directory", ...), else an empty text.
std::string NotRegular(const std::string& path);

// The files torvane-range reads (--check's listing and record, --merge's
// records and shards) are regular files, through any links the user made:
// a FIFO, a device, a socket or a directory is refused at once, never
// waited on. What path is, followed through its links, when it exists and
// is not a regular file ("a FIFO", "a directory", ...), else an empty text.
std::string NotRegularInput(const std::string& path);

// An existing regular file opened for reading, through links, never
// waiting on a FIFO or a device (whatever took its name since it was
// looked at): its descriptor, or none with errno set (EINVAL: not a
// regular file).
FileDescriptor OpenInput(const std::string& path);

// The bytes of fd from where it is to its end, into *text, stopping once
// more than limit bytes are in (a file that long is too long to be what is
// read: a state, a record, a count's line). false with errno set when a
// read fails.
bool ReadWhole(int fd, size_t limit, std::string* text);

// Where a name is: its folder's device and inode and its last part, so that
// "x", "./x" and "dir/../x" are one name; and the file's own, if it exists
// (a second name for one file, or a folder that folds case), itself and
// the file a link leads to (a file read through a link is that file).
struct NameKey {
    std::string path;
    bool folderFound = false;
    unsigned long long folderDevice = 0, folderInode = 0;
    std::string base;
    bool exists = false;
    unsigned long long device = 0, inode = 0;
    bool leads = false;
    unsigned long long leadsDevice = 0, leadsInode = 0;
};
NameKey KeyOf(const std::string& path);

// Whether two names are one: the same path, folder and last part, or
// existing file.
bool SameName(const NameKey& a, const NameKey& b);
bool SameName(const std::string& a, const std::string& b);

// text as the whole of path, atomically: a fresh path.new (a stale one of a
// stopped run removed first, if it is a regular file), written, synced,
// renamed over path, the folder synced. false with errno set.
bool ReplaceFile(const std::string& path, std::string_view text);

// Renames from to to, which must not exist (no file that appeared meanwhile
// is ever replaced), and syncs the folder. false with errno set (EEXIST).
bool MoveIntoPlace(const std::string& from, const std::string& to);

bool SyncFolderOf(const std::string& path);

// The folder a path names its file in: "." for a bare name, "/" at the root.
std::string FolderOf(const std::string& path);

// The lock of one output, on FILE.lock: a POSIX lock of the open file
// (F_OFD_SETLK; flock where there is none), which the kernel drops when the
// process ends however it ends. Over NFS it is the server's lock, seen by
// every host that mounts the folder with locking on.
class OutputLock {
public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    enum class Result { Locked, Busy, Failed };
    // Takes the lock of output, at once or not at all: Busy when another
    // process holds it; Failed with errno set.
    Result Take(const std::string& output);
    // The run is over: FILE.lock is removed, while still held, so that a
    // run that opened it meanwhile finds it gone (Take then tries again).
    void RemoveAndRelease();
    // Gives the lock up, leaving FILE.lock in place.
    void Release();

    const std::string& Path() const { return path_; }
    // Whether this run made FILE.lock (rather than finding it left by a run
    // that was killed).
    bool Created() const { return created_; }

private:
    FileDescriptor descriptor_;
    bool created_ = false;
    std::string path_;
};

} // namespace torvane::range
