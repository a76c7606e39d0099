// torvane-range's files and writes against what a long run meets, in
// process: paths that are not regular files, --output and --record naming
// one file, a record's folder that cannot be written, closed standard
// descriptors, a reader that stopped reading, a non-blocking output; and
// the kit under them: the owned descriptor, the bounded channel, the stop
// policies.
#include "channel.h"
#include "descriptor.h"
#include "files.h"
#include "output.h"
#include "output_fixture.h"
#include "stops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace torvane::range;
using namespace torvane::range::testing;

namespace {

// Each kind of file that is not a regular one, made at path; false where
// this process may not make it (a device, when not root).
enum class Kind { Link, Folder, Fifo, Socket, Device };

bool Make(Kind kind, const std::string& path, const std::string& target)
{
    switch (kind) {
    case Kind::Link:
        return symlink(target.c_str(), path.c_str()) == 0;
    case Kind::Folder:
        return mkdir(path.c_str(), 0755) == 0;
    case Kind::Fifo:
        return mkfifo(path.c_str(), 0644) == 0;
    case Kind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        path.copy(address.sun_path, path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return made;
    }
    case Kind::Device:
        return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; // as /dev/null
    }
    return false;
}

// Every name a run writes, as each kind of file that is not a regular one:
// refused before any work, with the name in the message, and left as it
// was (a link's target too).
TEST(Files, PathsThatAreNotRegularFilesAreRefusedUntouched)
{
    const Kind kinds[] = {Kind::Link, Kind::Folder, Kind::Fifo, Kind::Socket, Kind::Device};
    for (const char* name : {"out.tsv", "out.tsv.part", "out.tsv.state", "out.tsv.state.new", "out.tsv.lock",
                             "record.json", "record.json.new"})
        for (const Kind kind : kinds) {
            Folder folder;
            const std::string target = folder.File("target");
            WriteText(target, "keep\n");
            const std::string path = folder.File(name);
            if (!Make(kind, path, target))
                continue;
            struct stat before;
            ASSERT_EQ(lstat(path.c_str(), &before), 0);
            std::string message;
            EXPECT_EQ(CheckRunPaths(folder.File("out.tsv"), folder.File("record.json"), &message), PathCheck::Refused)
                << name << " as kind " << static_cast<int>(kind);
            EXPECT_NE(message.find(path + ": "), std::string::npos) << message;
            struct stat after;
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(Read(target), "keep\n");
        }
}

// --output and --record that name one file, or one of the other's files,
// however the names are written, are refused; names that merely look alike
// are not.
TEST(Files, OutputAndRecordNamingOneFileAreRefused)
{
    Folder folder;
    ASSERT_EQ(mkdir(folder.File("sub").c_str(), 0755), 0);
    const std::string out = folder.File("out.tsv");
    WriteText(folder.File("existing.json"), "{}\n");
    ASSERT_EQ(link(folder.File("existing.json").c_str(), folder.File("other-name.tsv").c_str()), 0);
    const struct {
        std::string output;
        std::string record;
        bool clash;
    } cases[] = {
        {out, out, true},
        {out, folder.path + "/./out.tsv", true},
        {out, folder.File("sub/../out.tsv"), true},
        {out, out + ".part", true},
        {out, out + ".state", true},
        {out, out + ".state.new", true},
        {out, out + ".lock", true},
        {folder.File("r.json.new"), folder.File("r.json"), true},   // the record's temporary is the output
        {folder.File("r.json.part"), folder.File("r.json"), false}, // the record's names are r.json, r.json.new
        {folder.File("other-name.tsv"), folder.File("existing.json"), true}, // one file under two names
        {out, out + ".json", false},
        {out, out + ".part.new", false},
        {out, folder.File("sub/out.tsv"), false},
    };
    for (const auto& c : cases) {
        std::string message;
        const PathCheck check = CheckRunPaths(c.output, c.record, &message);
        EXPECT_EQ(check, c.clash ? PathCheck::Refused : PathCheck::Ok)
            << "--output " << c.output << " --record " << c.record << ": " << message;
        if (c.clash) {
            EXPECT_NE(message.find("--record"), std::string::npos) << message;
        }
    }
}

// A record whose folder is missing, or is a file, is found before the run.
TEST(Files, ARecordsFolderIsCheckedBeforeTheRun)
{
    Folder folder;
    WriteText(folder.File("plain"), "x\n");
    for (const std::string& record : {folder.File("missing/r.json"), folder.File("plain/r.json")}) {
        std::string message;
        EXPECT_EQ(CheckRunPaths("", record, &message), PathCheck::Failed) << record;
        EXPECT_NE(message.find(record), std::string::npos) << message;
    }
    std::string message;
    EXPECT_EQ(CheckRunPaths(folder.File("a.tsv"), folder.File("r.json"), &message), PathCheck::Ok) << message;
}

// With any of descriptors 0, 1 and 2 closed, the files a run opens take
// other numbers, and those closed read /dev/null. In a child, which has its
// descriptors to itself.
TEST(Files, ClosedStandardDescriptorsAreNotTakenByTheRunsFiles)
{
    Folder folder;
    struct stat null;
    ASSERT_EQ(stat("/dev/null", &null), 0);
    for (unsigned closed = 1; closed < 8; ++closed) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd = 0; fd <= 2; ++fd)
                if (closed & (1u << fd))
                    close(fd);
            if (KeepStandardDescriptors() != closed)
                _exit(3);
            const FileDescriptor file = CreateFresh(folder.File("f" + std::to_string(closed)));
            if (file.Get() <= 2)
                _exit(4);
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat info;
                if ((closed & (1u << fd)) && (fstat(fd, &info) != 0 || info.st_rdev != null.st_rdev))
                    _exit(5);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "closed " << closed << ": " << status;
    }
}

// Set by the signal's handler on the thread it interrupts, as the
// program's own stop flag is.
volatile std::sig_atomic_t Stop = 0;

void NoteStop(int signal)
{
    Stop = signal;
}

// A write to a reader that stopped reading returns once a signal comes with
// the stop flag set, whether the signal cuts the write short (a write of
// more than PIPE_BUF bytes into a pipe) or finds nothing written yet. The
// signals come once the writer has begun to fill the pipe, and again (every
// 10 ms) until it returns: one that comes between two writes sets the flag,
// and the next meets the write that waits on the full pipe.
TEST(WriteLines, AStopEndsAWriteToAReaderThatStoppedReading)
{
    struct sigaction action {};
    action.sa_handler = NoteStop; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    std::string text;
    while (text.size() < (size_t{4} << 20))
        text += "1234567890123\t123456789\t987654321\n";
    for (const size_t chunk : {size_t{PIPE_BUF}, size_t{1} << 20}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        Stop = 0;
        const pthread_t writer = pthread_self();
        std::atomic<bool> returned{false};
        const int readEnd = ends[0];
        std::thread stopper([writer, readEnd, &returned] {
            int waiting = 0;
            while (!returned && (ioctl(readEnd, FIONREAD, &waiting) != 0 || waiting == 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (!returned) {
                pthread_kill(writer, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        errno = 0;
        const bool written = WriteLines(ends[1], text, chunk, Stop);
        const int error = errno;
        returned = true;
        stopper.join();
        EXPECT_FALSE(written) << "chunk " << chunk;
        EXPECT_EQ(error, EINTR) << "chunk " << chunk;
        close(ends[0]);
        close(ends[1]);
    }
    sigaction(SIGUSR1, &saved, nullptr);
}

// A non-blocking output (a pipe set so by a shell or a parent that shares
// it) is waited on, not failed with EAGAIN: a slow reader gets every byte.
TEST(WriteLines, ANonBlockingOutputIsWaitedOnNotFailed)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    std::string text;
    while (text.size() < (size_t{1} << 20))
        text += std::to_string(1000000000 + text.size()) + "\t123456789\t987654321\n";
    std::string got;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<size_t>(n));
            if (got.size() % 65536 < 4096)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool written = WriteLines(ends[1], text, PIPE_BUF, NoInterrupt);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(written) << std::strerror(errno);
    EXPECT_EQ(got, text);
}

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// A descriptor is closed when its owner goes and only then, moves with its
// owner, and its closing leaves errno as it was.
TEST(FileDescriptor, ClosedWithItsOwnerAndOnlyThen)
{
    int number = -1;
    {
        FileDescriptor first(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        number = first.Get();
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), number);
        EXPECT_TRUE(IsOpen(number));
        FileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(number));
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC) << "the closing kept the error being reported";
    EXPECT_FALSE(IsOpen(number));
    FileDescriptor fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    number = fd.Get();
    EXPECT_TRUE(fd.Close());
    EXPECT_FALSE(IsOpen(number));
    EXPECT_FALSE(fd);
    EXPECT_TRUE(fd.Close()) << "nothing left to close";
    FileDescriptor replaced(open("/dev/null", O_RDONLY | O_CLOEXEC));
    number = replaced.Get();
    replaced = FileDescriptor();
    EXPECT_FALSE(IsOpen(number)) << "an owner given another descriptor closes its own";
}

// Every value goes through in order; the producer is never more than the
// capacity ahead of the consumer; a close lets the consumer drain what is
// left; a cancel lets a producer that waits for room go at once.
TEST(Channel, InOrderWithinItsCapacityClosedAndCancelled)
{
    constexpr int Values = 20000;
    constexpr size_t Capacity = 3;
    Channel<int> channel(Capacity);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < Values; ++i) {
            ASSERT_TRUE(channel.Push(i));
            pushed.fetch_add(1);
        }
        channel.Close();
    });
    int popped = 0;
    for (int value; channel.Pop(&value); ++popped) {
        ASSERT_EQ(value, popped);
        ASSERT_LE(pushed.load(), popped + 1 + static_cast<int>(Capacity)) << "more ahead than the capacity";
    }
    producer.join();
    EXPECT_EQ(popped, Values);
    int value = -1;
    EXPECT_FALSE(channel.TryPop(&value));

    Channel<std::string> full(1);
    std::string text = "first";
    ASSERT_TRUE(full.TryPush(text));
    text = "second";
    EXPECT_FALSE(full.TryPush(text)) << "no room";
    EXPECT_EQ(text, "second") << "a value refused stays the caller's";
    std::atomic<bool> waiting{false};
    bool taken = true;
    std::thread blocked([&] {
        waiting = true;
        taken = full.Push("third"); // waits for room that never comes
    });
    while (!waiting)
        std::this_thread::yield();
    full.Cancel();
    blocked.join();
    EXPECT_FALSE(taken);
    std::string got;
    EXPECT_FALSE(full.Pop(&got)) << "a cancelled channel holds nothing";
    EXPECT_FALSE(full.Push("fourth"));
}

// What each policy does with a stop signal, in a child of its own (the
// handlers are the whole process's): --check's ends at once; a merge's and
// a run's note it and go on, the run's timer then interrupting a read that
// would wait for good, the merge's ignoring SIGPIPE; the program's threads
// leave the signals to the main thread; and EndByStopSignal ends the child
// by that very signal. Each child says by its exit status what failed.
int ChildUnder(StopPolicy policy, int signal)
{
    CatchStopSignals(policy);
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
        return 10;
    if (sigaction(SIGPIPE, nullptr, &current) != 0 ||
        (current.sa_handler == SIG_IGN) != (policy == StopPolicy::EndAfterAbandoning))
        return 11;
    bool blocked = false;
    StartThread([&] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGHUP) &&
                  sigismember(&mask, SIGALRM);
    }).join();
    if (!blocked)
        return 12;
    raise(signal); // EndAtOnce: the end of the child
    if (policy == StopPolicy::EndAtOnce)
        return 13;
    if (StopSignal != signal)
        return 14;
    if (policy == StopPolicy::EndAfterSaving) {
        int ends[2];
        char byte;
        if (pipe(ends) != 0)
            return 15;
        // Nothing is ever written: only the timer's SIGALRM ends the read.
        if (read(ends[0], &byte, 1) != -1 || errno != EINTR)
            return 16;
    }
    EndByStopSignal();
}

TEST(StopPolicy, EachModeStopsAsItSays)
{
    for (const StopPolicy policy : {StopPolicy::EndAtOnce, StopPolicy::EndAfterAbandoning, StopPolicy::EndAfterSaving})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                _exit(ChildUnder(policy, signal));
            // A child that hangs is a failure: it is waited on generously,
            // then killed.
            int status = 0;
            pid_t ended = 0;
            for (int tries = 0; tries < 6000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ended == 0) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "policy " << static_cast<int>(policy) << ", signal " << signal << ": hung";
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << "policy " << static_cast<int>(policy) << ", signal " << signal << ": "
                << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "another signal");
        }
}

} // namespace
