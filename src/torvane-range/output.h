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

#include "channel.h"
#include "descriptor.h"
#include "files.h"
#include "identity.h"
#include "writes.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace torvane::range {

class Output {
public:
    // Standard output; the digest of the bytes is kept only if asked for
    // (a record), or once a file is opened (its state carries it).
    explicit Output(bool digest = false);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    enum class Start { Fresh, Resumed, AlreadyDone, Refused, Failed, Stopped };

    // FILE by way of FILE.part and FILE.state, for the run `identity` (a
    // state must be of the same range, format, version and ends). On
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
    bool Write(std::string_view lines, KNumber hits, const volatile std::sig_atomic_t& interrupted);

    // Notes that every hit below reached is written; with a file, every two
    // seconds, syncs FILE.part and saves the state on a thread of its own,
    // so that the lines go on meanwhile; when asked (force), at once, and
    // returns once the state is on disk. false on a failure (errno in
    // Error()), this save's or an earlier one's.
    bool Reached(KNumber reached, double workSeconds, bool force);

    // A count by units: every unit below reached counted, with counted hits
    // (saved by the next Reached).
    void UnitsCounted(uint64_t reached, KNumber counted)
    {
        written_.unitReached = reached;
        written_.counted = counted;
    }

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
    // What became of a save on the saver's thread.
    struct Saved {
        bool ok = true;
        int error = 0;
        std::string file; // the one that failed
    };

    Start Open(const std::string& path, const RunIdentity& identity, const volatile std::sig_atomic_t& stop,
               std::string* message);
    Start Resume(const std::string& statePath, const volatile std::sig_atomic_t& stop, std::string* message);
    bool SaveState(const Written& written, bool done);
    Saved SyncAndSave(const Written& snapshot);
    void SaveInBackground(const Written& snapshot);
    void Note(const Saved& saved);
    bool SaverHeld();
    bool WaitForSaver();
    void NoteFailure(const std::string& file);
    OutputLock lock_;
    FileDescriptor file_; // FILE.part; none: standard output
    int descriptor_ = 1;
    size_t chunk_ = 4096;
    bool digest_ = false;
    std::string path_;
    RunIdentity identity_;
    Written written_;
    double lastSave_ = 0;
    int error_ = 0;
    std::string errorFile_ = "results";
    // The saver: the snapshots to save and what became of each, at most one
    // in flight (saving_, the main thread's own), the first failure kept.
    Channel<Written> saves_{1};
    Channel<Saved> saved_{1};
    bool saving_ = false;
    Saved saverFailure_;
    std::jthread saver_;
};

} // namespace torvane::range
