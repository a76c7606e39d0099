// The threads this process has now, from /proc/self/task: a test's check
// that a call left none of its threads behind. -1 where /proc is missing.
#pragma once

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>

inline int ThreadsRunning()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// The count once it has come down to `expected`, or as it is after a minute
// of waiting for that. A joined thread is gone from /proc at once on Linux,
// but under qemu's user mode (the cross builds' tests) the host thread that
// ran it ends a moment after the program's join returned; a thread left
// running never comes down, and fails the check all the same.
inline int ThreadsRunningOnceDownTo(int expected)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const int count = ThreadsRunning();
        if (count <= expected || std::chrono::steady_clock::now() > until)
            return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The threads at rest, as a baseline for ThreadsRunning: after one thread
// has come and gone, so that a sanitizer's own background thread, which
// starts with the first thread of the process, is counted in it too; then
// the count with a second thread running, less that thread once it is gone
// (under an emulator, once the count shows it gone).
inline int ThreadsAtRest()
{
    std::thread([] {}).join();
    std::atomic<int> withOneMore{-1};
    std::thread([&] { withOneMore = ThreadsRunning(); }).join();
    if (withOneMore.load() < 0)
        return -1;
    return ThreadsRunningOnceDownTo(withOneMore.load() - 1);
}
