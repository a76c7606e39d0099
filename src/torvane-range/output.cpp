// torvane-range's output on POSIX: the resumable file, its state and the
// state's saver (the design is in output.h; the writes are writes.cpp's).
#include "output.h"

#include "state.h"
#include "stops.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace torvane::range {

namespace {

constexpr double SaveEverySeconds = 2.0;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A regular file's first `bytes` bytes read back against what the state
// vouches for: their SHA-256 (the state's own, mid-stream), a line end last,
// and for a listing a line per hit.
enum class Check { Good, Bad, Stopped, Failed };

Check ReadBack(int fd, const State& state, const volatile std::sig_atomic_t& stop, std::string* why)
{
    std::vector<char> buffer(size_t{1} << 20);
    Sha256 digest;
    KNumber lines = 0;
    char last = '\n';
    for (uint64_t at = 0; at < state.written.bytes;) {
        if (stop)
            return Check::Stopped;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), state.written.bytes - at));
        const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Check::Failed;
        if (n == 0) {
            *why = "shorter than its state says";
            return Check::Bad;
        }
        digest.Add(buffer.data(), static_cast<size_t>(n));
        lines += static_cast<KNumber>(std::count(buffer.data(), buffer.data() + n, '\n'));
        last = buffer[static_cast<size_t>(n) - 1];
        at += static_cast<uint64_t>(n);
    }
    if (!(digest == state.written.digest)) {
        *why = "its first " + std::to_string(state.written.bytes) +
               " bytes are not those its state vouches for (their SHA-256 differs)";
        return Check::Bad;
    }
    if (last != '\n') {
        *why = "the bytes its state vouches for end inside a line";
        return Check::Bad;
    }
    if (state.identity.format != OutputFormat::Count && lines != state.written.hits) {
        *why = "the bytes its state vouches for hold " + KText(lines) + " lines, not its " +
               KText(state.written.hits) + " hits";
        return Check::Bad;
    }
    return Check::Good;
}

// A state file's text is a few hundred bytes; anything much longer is none
// (ParseState refuses it).
constexpr size_t MaxStateBytes = 65536;

} // namespace

Output::Output(bool digest) : chunk_(ChunkFor(STDOUT_FILENO)), digest_(digest) {}

Output::~Output()
{
    saves_.Close();
    if (saver_.joinable())
        saver_.join();
    file_ = FileDescriptor();
    RemoveLock();
}

void Output::RemoveLock()
{
    lock_.RemoveAndRelease();
}

void Output::NoteFailure(const std::string& file)
{
    error_ = errno;
    errorFile_ = file;
}

Output::Start Output::OpenFile(const std::string& path, const RunIdentity& identity,
                               const volatile std::sig_atomic_t& stop, std::string* message)
{
    const Start start = Open(path, identity, stop, message);
    // A run that does not go on holds nothing, and leaves the folder as it
    // was: a lock file it made goes, one a killed run left stays.
    if (start == Start::Refused || start == Start::Failed || start == Start::Stopped) {
        if (lock_.Created())
            lock_.RemoveAndRelease();
        else
            lock_.Release();
    }
    return start;
}

Output::Start Output::Open(const std::string& path, const RunIdentity& identity,
                           const volatile std::sig_atomic_t& stop, std::string* message)
{
    path_ = path;
    identity_ = identity;
    const std::string statePath = path + ".state", partPath = path + ".part";
    const auto fail = [&](const std::string& file) {
        *message = file + ": " + std::strerror(errno);
        return Start::Failed;
    };
    switch (lock_.Take(path)) {
    case OutputLock::Result::Locked:
        break;
    case OutputLock::Result::Busy:
        *message = path + ": another run is writing it now (it holds " + lock_.Path() + "); this one is refused";
        return Start::Refused;
    case OutputLock::Result::Failed:
        return fail(lock_.Path());
    }
    // The saver's thread before any work, so that one that cannot start is
    // said at once.
    try {
        saver_ = StartThread([this] {
            for (Written snapshot; saves_.Pop(&snapshot);)
                saved_.Push(SyncAndSave(snapshot));
        });
    } catch (const std::system_error& e) {
        *message = "cannot start a thread: " + e.code().message();
        return Start::Failed;
    }
    if (Exists(statePath))
        return Resume(statePath, stop, message);
    if (Exists(path)) {
        *message = path + ": exists, and no state says it is this run's; remove it or choose another --output";
        return Start::Refused;
    }
    if (Exists(partPath)) {
        *message = partPath + ": exists, and no state claims it; remove it or choose another --output";
        return Start::Refused;
    }
    file_ = CreateFresh(partPath);
    if (!file_)
        return fail(partPath);
    descriptor_ = file_.Get();
    digest_ = true;
    chunk_ = ChunkFor(descriptor_);
    written_ = Written{};
    written_.reached = identity.from;
    written_.unitReached = identity.job.from;
    if (!SaveState(written_, false))
        return fail(statePath);
    lastSave_ = Now();
    return Start::Fresh;
}

Output::Start Output::Resume(const std::string& statePath, const volatile std::sig_atomic_t& stop,
                             std::string* message)
{
    const std::string partPath = path_ + ".part";
    const auto fail = [&](const std::string& file) {
        *message = file + ": " + std::strerror(errno);
        return Start::Failed;
    };
    const auto refuse = [&](const std::string& text) {
        *message = text;
        return Start::Refused;
    };
    std::string text;
    {
        const FileDescriptor stateFile = OpenRegular(statePath, O_RDONLY);
        if (!stateFile)
            return errno == EINVAL || errno == ELOOP ? refuse(statePath + ": not a regular file") : fail(statePath);
        if (!ReadWhole(stateFile.Get(), MaxStateBytes, &text))
            return fail(statePath);
    }
    State state;
    if (!ParseState(text, &state))
        return refuse(statePath + ": not a state of torvane-range's, or damaged; remove it to start anew");
    if (state.identity != identity_)
        return refuse(statePath + ": the state of another run (" + Describe(state.identity) + "); this is " +
                      Describe(identity_));
    const std::string nonsense = SenseProblem(state);
    if (!nonsense.empty())
        return refuse(statePath + ": not a state that can be: " + nonsense + "; remove it to start anew");
    const std::string again = "; remove it and " + statePath + " to start anew";
    if (state.done && Exists(path_)) {
        struct stat info;
        if (lstat(path_.c_str(), &info) != 0)
            return fail(path_);
        if (static_cast<uint64_t>(info.st_size) != state.written.bytes)
            return refuse(path_ + ": not the size its state says (" + std::to_string(info.st_size) + " bytes, not " +
                          std::to_string(state.written.bytes) + ")" + again);
        written_ = state.written;
        return Start::AlreadyDone;
    }
    if (!state.done && Exists(path_))
        return refuse(path_ + ": exists beside an unfinished state; remove one of them");
    file_ = OpenRegular(partPath, state.done ? O_RDONLY : O_RDWR);
    if (!file_) {
        if (errno == ENOENT)
            return refuse(state.done ? path_ + ": its state says it is done, but it is gone; remove " + statePath +
                                           " to run again"
                                     : partPath + ": gone, though its state vouches for " +
                                           std::to_string(state.written.bytes) + " bytes of it; remove " + statePath +
                                           " to start anew");
        return errno == EINVAL || errno == ELOOP ? refuse(partPath + ": not a regular file") : fail(partPath);
    }
    descriptor_ = file_.Get();
    struct stat info;
    if (fstat(descriptor_, &info) != 0)
        return fail(partPath);
    if (static_cast<uint64_t>(info.st_size) < state.written.bytes)
        return refuse(partPath + ": shorter than its state says (" + std::to_string(info.st_size) + " bytes, not " +
                      std::to_string(state.written.bytes) + ")" + again);
    std::string why;
    switch (ReadBack(descriptor_, state, stop, &why)) {
    case Check::Good:
        break;
    case Check::Bad:
        return refuse(partPath + ": " + why + again);
    case Check::Stopped:
        return Start::Stopped;
    case Check::Failed:
        return fail(partPath);
    }
    written_ = state.written;
    if (state.done) {
        // Finished, but stopped before the rename into place.
        if (static_cast<uint64_t>(info.st_size) != state.written.bytes)
            return refuse(partPath + ": longer than its finished state says" + again);
        if (!MoveIntoPlace(partPath, path_))
            return fail(path_);
        return Start::AlreadyDone;
    }
    // Whatever lies past the bytes the state vouches for (a cut line, lines
    // written after it) goes.
    if (ftruncate(descriptor_, static_cast<off_t>(written_.bytes)) != 0 || lseek(descriptor_, 0, SEEK_END) < 0)
        return fail(partPath);
    digest_ = true;
    chunk_ = ChunkFor(descriptor_);
    lastSave_ = Now();
    return Start::Resumed;
}

bool Output::Write(std::string_view lines, KNumber hits, const volatile std::sig_atomic_t& interrupted)
{
    if (!WriteLines(descriptor_, lines, chunk_, interrupted)) {
        NoteFailure(file_ ? path_ + ".part" : "results");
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
    return ReplaceFile(path_ + ".state", StateText(state));
}

// FILE.part's bytes first, then the state that vouches for them; on a
// failure, the error and the file it was on.
Output::Saved Output::SyncAndSave(const Written& snapshot)
{
    if (fdatasync(descriptor_) != 0)
        return {false, errno, path_ + ".part"};
    if (!SaveState(snapshot, false))
        return {false, errno, path_ + ".state"};
    return {};
}

void Output::SaveInBackground(const Written& snapshot)
{
    if (saving_)
        return; // one in flight: this one's bytes go with the next
    saving_ = saves_.Push(snapshot);
}

// A save's result taken from the saver; the first failure is kept.
void Output::Note(const Saved& saved)
{
    saving_ = false;
    if (!saved.ok && saverFailure_.ok)
        saverFailure_ = saved;
}

// The first failure of the saver's, if any, as this output's: false then.
bool Output::SaverHeld()
{
    if (saverFailure_.ok)
        return true;
    error_ = saverFailure_.error;
    errorFile_ = saverFailure_.file;
    return false;
}

// Waits for the save in flight; false if a save failed.
bool Output::WaitForSaver()
{
    Saved saved;
    if (saving_ && saved_.Pop(&saved))
        Note(saved);
    return SaverHeld();
}

bool Output::Reached(KNumber reached, double workSeconds, bool force)
{
    written_.reached = reached;
    written_.seconds = workSeconds;
    if (!file_)
        return true;
    const double now = Now();
    if (force) {
        lastSave_ = now;
        if (!WaitForSaver())
            return false;
        const Saved saved = SyncAndSave(written_);
        if (!saved.ok) {
            errno = saved.error;
            NoteFailure(saved.file);
            return false;
        }
        return true;
    }
    Saved saved;
    if (saving_ && saved_.TryPop(&saved))
        Note(saved);
    if (!SaverHeld())
        return false;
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
    if (!file_)
        return true;
    if (!WaitForSaver())
        return false;
    if (fdatasync(descriptor_) != 0) {
        NoteFailure(path_ + ".part");
        return false;
    }
    if (!SaveState(written_, true)) {
        NoteFailure(path_ + ".state");
        return false;
    }
    if (!MoveIntoPlace(path_ + ".part", path_)) {
        NoteFailure(path_);
        // A file of that name appeared meanwhile: the state goes back to
        // unfinished, so that no later run takes that file for this one's.
        if (error_ == EEXIST && !SaveState(written_, false))
            NoteFailure(path_ + ".state");
        return false;
    }
    return true;
}

} // namespace torvane::range
