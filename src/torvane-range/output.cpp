// torvane-range's output on POSIX: the writes, the resumable file and its
// state (the design is in output.h).
#include "output.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace torvane::range {

namespace {

constexpr double SaveEverySeconds = 2.0;
constexpr const char* StateMagic = "torvane-range state 1";

// The saver thread leaves the signals that end a run to the main thread,
// whose waits and writes they must interrupt.
void LeaveStopSignalsToOthers()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The folder a path is in, to sync after a rename in it.
bool SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// The check a state carries: the start of the digest of its other lines.
std::string CheckOf(const std::string& body)
{
    Sha256 digest;
    digest.Add(body.data(), body.size());
    return digest.HexDigest().substr(0, 16);
}

struct State {
    RunIdentity identity;
    Written written;
    bool done = false;
};

std::string StateText(const State& state)
{
    std::ostringstream body;
    body.precision(17);
    body << StateMagic << '\n'
         << "version " << state.identity.version << '\n'
         << "ends " << state.identity.ends << '\n'
         << "format " << state.identity.format << '\n'
         << "from " << state.identity.from << '\n'
         << "below " << state.identity.below << '\n'
         << "reached " << state.written.reached << '\n'
         << "bytes " << state.written.bytes << '\n'
         << "hits " << state.written.hits << '\n'
         << "seconds " << state.written.seconds << '\n'
         << "sha256 " << state.written.digest.ToText() << '\n'
         << "done " << (state.done ? 1 : 0) << '\n';
    const std::string text = body.str();
    return text + "check " + CheckOf(text) + "\n";
}

// A state's text back, or false when it is not one, or damaged.
bool ParseState(const std::string& text, State* state)
{
    const size_t checkAt = text.rfind("check ");
    if (checkAt == std::string::npos || text.back() != '\n' ||
        text.compare(checkAt + 6, std::string::npos, CheckOf(text.substr(0, checkAt)) + "\n") != 0)
        return false;
    std::istringstream lines(text.substr(0, checkAt));
    std::string line;
    if (!std::getline(lines, line) || line != StateMagic)
        return false;
    State read;
    int fields = 0;
    bool sawEnds = false;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        std::istringstream in(value);
        int done = 0;
        if (key == "version")
            read.identity.version = value;
        else if (key == "ends") {
            read.identity.ends = value;
            sawEnds = true;
        }
        else if (key == "format")
            read.identity.format = value;
        else if (key == "from")
            in >> read.identity.from;
        else if (key == "below")
            in >> read.identity.below;
        else if (key == "reached")
            in >> read.written.reached;
        else if (key == "bytes")
            in >> read.written.bytes;
        else if (key == "hits")
            in >> read.written.hits;
        else if (key == "seconds")
            in >> read.written.seconds;
        else if (key == "sha256") {
            if (!read.written.digest.FromText(value))
                return false;
        } else if (key == "done") {
            in >> done;
            read.done = done == 1;
        } else
            return false;
        if (in.fail())
            return false;
        ++fields;
    }
    // A state written before the ends were named has no ends line: it was
    // a run of both ends (the default read above).
    if (fields != (sawEnds ? 11 : 10))
        return false;
    *state = read;
    return true;
}

bool ReadWhole(const std::string& path, std::string* text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[4096];
    text->clear();
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text->append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

std::string Describe(const RunIdentity& id)
{
    std::ostringstream text;
    text << "--from " << id.from << " --below " << id.below << " --ends " << id.ends << ", " << id.format << ", version "
         << id.version;
    return text.str();
}

} // namespace

size_t ChunkFor(int descriptor)
{
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode))
        return size_t{1} << 20;
    return PIPE_BUF;
}

bool WriteLines(int descriptor, std::string_view text, size_t chunk, const volatile std::sig_atomic_t& interrupted)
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
        if (written < 0) {
            if (errno == EINTR && !interrupted)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const volatile std::sig_atomic_t never = 0;
    const bool written = WriteLines(fd, text, text.size() + 1, never) && fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = written ? errno : saved;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return SyncFolderOf(path);
}

Output::Output(bool digest) : chunk_(ChunkFor(STDOUT_FILENO)), digest_(digest) {}

Output::~Output()
{
    if (saver_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        saver_.join();
    }
    if (toFile_)
        close(descriptor_);
}

Output::Start Output::OpenFile(const std::string& path, const RunIdentity& identity, std::string* message)
{
    path_ = path;
    identity_ = identity;
    const std::string statePath = path + ".state", partPath = path + ".part";
    const auto fail = [&](const std::string& file) {
        *message = file + ": " + std::strerror(errno);
        return Start::Failed;
    };
    std::string text;
    if (ReadWhole(statePath, &text)) {
        State state;
        if (!ParseState(text, &state)) {
            *message = statePath + ": not a state of torvane-range's, or damaged; remove it to start anew";
            return Start::Refused;
        }
        if (state.identity.from != identity.from || state.identity.below != identity.below ||
            state.identity.ends != identity.ends || state.identity.format != identity.format ||
            state.identity.version != identity.version) {
            *message = statePath + ": the state of another run (" + Describe(state.identity) + "); this is " +
                       Describe(identity);
            return Start::Refused;
        }
        written_ = state.written;
        if (state.done) {
            // Finished; the rename into place may not have happened.
            if (!Exists(path) && Exists(partPath) && (rename(partPath.c_str(), path.c_str()) != 0 || !SyncFolderOf(path)))
                return fail(path);
            if (!Exists(path)) {
                *message = path + ": its state says it is done, but it is gone; remove " + statePath + " to run again";
                return Start::Refused;
            }
            return Start::AlreadyDone;
        }
        if (Exists(path)) {
            *message = path + ": exists beside an unfinished state; remove one of them";
            return Start::Refused;
        }
        const int fd = open(partPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(partPath);
        struct stat info;
        if (fstat(fd, &info) != 0) {
            close(fd);
            return fail(partPath);
        }
        if (static_cast<uint64_t>(info.st_size) < written_.bytes) {
            close(fd);
            *message = partPath + ": shorter than its state says (" + std::to_string(info.st_size) + " bytes, not " +
                       std::to_string(written_.bytes) + "); remove it and " + statePath + " to start anew";
            return Start::Refused;
        }
        // Whatever lies past the bytes the state vouches for (a cut line,
        // lines written after it) goes.
        if (ftruncate(fd, static_cast<off_t>(written_.bytes)) != 0 || lseek(fd, 0, SEEK_END) < 0) {
            close(fd);
            return fail(partPath);
        }
        descriptor_ = fd;
        toFile_ = true;
        digest_ = true;
        chunk_ = ChunkFor(fd);
        lastSave_ = Now();
        return Start::Resumed;
    }
    if (errno != ENOENT)
        return fail(statePath);
    if (Exists(path)) {
        *message = path + ": exists, and no state says it is this run's; remove it or choose another --output";
        return Start::Refused;
    }
    const int fd = open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(partPath);
    descriptor_ = fd;
    toFile_ = true;
    digest_ = true;
    chunk_ = ChunkFor(fd);
    written_ = Written{};
    written_.reached = identity.from;
    if (!SaveState(written_, false))
        return fail(statePath);
    lastSave_ = Now();
    return Start::Fresh;
}

bool Output::Write(std::string_view lines, uint64_t hits, const volatile std::sig_atomic_t& interrupted)
{
    if (!WriteLines(descriptor_, lines, chunk_, interrupted)) {
        error_ = errno;
        return false;
    }
    written_.bytes += lines.size();
    written_.hits += hits;
    if (digest_)
        written_.digest.Add(lines.data(), lines.size());
    return true;
}

bool Output::SaveState(const Written& written, bool done)
{
    State state{identity_, written, done};
    return WriteFileAtomically(path_ + ".state", StateText(state));
}

// FILE.part's bytes first, then the state that vouches for them.
bool Output::SyncAndSave(const Written& snapshot)
{
    return fdatasync(descriptor_) == 0 && SaveState(snapshot, false);
}

void Output::SaveInBackground(const Written& snapshot)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (saving_)
        return; // one in flight: this one's bytes go with the next
    if (!saver_.joinable())
        saver_ = std::thread([this] {
            LeaveStopSignalsToOthers();
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                changed_.wait(lock, [&] { return pending_ || stopping_; });
                if (!pending_)
                    return;
                const Written snapshot = *pending_;
                pending_.reset();
                lock.unlock();
                const bool saved = SyncAndSave(snapshot);
                const int error = errno;
                lock.lock();
                if (!saved && saverError_ == 0)
                    saverError_ = error;
                saving_ = false;
                changed_.notify_all();
            }
        });
    pending_ = snapshot;
    saving_ = true;
    changed_.notify_all();
}

// Waits for the save in flight; false if a save failed.
bool Output::WaitForSaver()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !saving_; });
    if (saverError_ != 0) {
        error_ = saverError_;
        return false;
    }
    return true;
}

bool Output::Reached(uint64_t reached, double workSeconds, bool force)
{
    written_.reached = reached;
    written_.seconds = workSeconds;
    if (!toFile_)
        return true;
    const double now = Now();
    if (force) {
        lastSave_ = now;
        if (!WaitForSaver())
            return false;
        if (!SyncAndSave(written_)) {
            error_ = errno;
            return false;
        }
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (saverError_ != 0) {
            error_ = saverError_;
            return false;
        }
    }
    if (now - lastSave_ < SaveEverySeconds)
        return true;
    lastSave_ = now;
    SaveInBackground(written_);
    return true;
}

bool Output::Finish(double workSeconds)
{
    written_.reached = identity_.below;
    written_.seconds = workSeconds;
    if (!toFile_)
        return true;
    if (!WaitForSaver())
        return false;
    if (fdatasync(descriptor_) != 0 || !SaveState(written_, true)) {
        error_ = errno;
        return false;
    }
    const std::string partPath = path_ + ".part";
    if (rename(partPath.c_str(), path_.c_str()) != 0 || !SyncFolderOf(path_)) {
        error_ = errno;
        return false;
    }
    return true;
}

} // namespace torvane::range
