// Where torvane-range's lines go: standard output, or a file that appears
// only when the range is done and survives any stop on the way.
//
// With --output FILE the lines go to FILE.part, and FILE.state says how far
// they are good: the K reached, the bytes of FILE.part that hold every hit
// below it, the hits, the digest of those bytes so far. The state is
// rewritten whole (a new file, synced, renamed over the old, the folder
// synced) only after FILE.part's bytes are synced, so whatever stop comes,
// the state on disk never claims more than is on disk; it carries a check of
// its own text, so a damaged one is never read as good. A rerun of the same
// command takes up from the state: FILE.part is cut back to the bytes the
// state vouches for (a cut line, lines written after the last state), and
// the walk goes on from the K reached. When the range is done FILE.part
// becomes FILE, and the state stays, marked done, as the record that FILE is
// complete for this range, ends and format.
#pragma once

#include "files.h"
#include "sha256.h"

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace torvane::range {

// What a state must match to be taken up: the same range, format, version
// and ends.
struct RunIdentity {
    uint64_t from = 0;
    uint64_t below = 0;
    std::string format; // "tsv", "report", "bfile" or "count"
    std::string version;
    std::string ends = "both"; // "both", "first" or "last"
};

// The counts a run keeps of what it wrote.
struct Written {
    uint64_t reached = 0; // every hit below this K is written
    uint64_t bytes = 0;
    uint64_t hits = 0;
    double seconds = 0;   // of work, over every run that took part
    Sha256 digest;        // of the bytes
};

class Output {
public:
    // Standard output; the digest of the bytes is kept only if asked for
    // (a record), or once a file is opened (its state carries it).
    explicit Output(bool digest = false);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    enum class Start { Fresh, Resumed, AlreadyDone, Refused, Failed, Stopped };

    // FILE by way of FILE.part and FILE.state, for the run `identity`. On
    // Refused and Failed, message says why (naming the file); on Refused
    // nothing was touched (another run holds the lock; a state that is not
    // this run's, damaged or makes no sense; a FILE.part that is not what
    // its state vouches for, or that no state claims; a FILE no state
    // claims). Stopped: the stop flag was set while FILE.part was read back.
    Start OpenFile(const std::string& path, const RunIdentity& identity, const volatile std::sig_atomic_t& stop,
                   std::string* message);

    // What was written so far (resumed: by every earlier run).
    const Written& Totals() const { return written_; }

    // Appends whole lines. false when the write failed (errno in Error()) or
    // was cut short by the interrupt flag while it waited.
    bool Write(std::string_view lines, uint64_t hits, const volatile std::sig_atomic_t& interrupted);

    // Notes that every hit below reached is written; with a file, every two
    // seconds, syncs FILE.part and saves the state on a thread of its own,
    // so that the lines go on meanwhile; when asked (force), at once, and
    // returns once the state is on disk. false on a failure (errno in
    // Error()), this save's or an earlier one's.
    bool Reached(uint64_t reached, double workSeconds, bool force);

    // The range is done: the file is synced, marked done, renamed into place.
    bool Finish(double workSeconds);

    // FILE.lock removed and the lock given up: the run is ending (the
    // destructor does it too; a death by a signal, which skips it, calls it
    // first). Only a killed run leaves FILE.lock, which the next run takes.
    void RemoveLock();

    int Error() const { return error_; }
    // The file the failure was on: FILE.part, FILE.state or FILE; "results"
    // for standard output.
    const std::string& ErrorFile() const { return errorFile_; }

private:
    Start Open(const std::string& path, const RunIdentity& identity, const volatile std::sig_atomic_t& stop,
               std::string* message);
    Start Resume(const std::string& statePath, const volatile std::sig_atomic_t& stop, std::string* message);
    bool SaveState(const Written& written, bool done);
    bool SyncAndSave(const Written& snapshot, std::string* file);
    void SaveInBackground(const Written& snapshot);
    bool WaitForSaver();
    void NoteFailure(const std::string& file);
    OutputLock lock_;
    int descriptor_ = 1;
    bool toFile_ = false;
    size_t chunk_ = 4096;
    bool digest_ = false;
    std::string path_;
    RunIdentity identity_;
    Written written_;
    double lastSave_ = 0;
    int error_ = 0;
    std::string errorFile_ = "results";
    // The saver: at most one save in flight.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Written> pending_;
    bool saving_ = false;
    bool stopping_ = false;
    int saverError_ = 0;
    std::string saverErrorFile_;
    std::thread saver_;
};

// Writes text (whole lines) to descriptor in writes of at most chunk bytes,
// each ending at a line end. A write cut short or interrupted by a signal
// goes on unless the stop flag is set; then the line it cut is given up to
// 0.3 s to be finished, and it returns false (errno EINTR). A descriptor
// that is non-blocking is waited on (poll) rather than failed with EAGAIN.
// Writes of at most PIPE_BUF bytes to a pipe are atomic: a pipe never gets
// a cut line, however the run ends. false on a failure (errno set).
bool WriteLines(int descriptor, std::string_view text, size_t chunk, const volatile std::sig_atomic_t& stop);

// The size of the writes WriteLines should make to descriptor: PIPE_BUF for
// pipes, sockets and terminals, a megabyte for regular files.
size_t ChunkFor(int descriptor);

} // namespace torvane::range
