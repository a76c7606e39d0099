// The threads this process has now, from /proc/self/task: a test's check
// that a call left none of its threads behind. -1 where /proc is missing.
#pragma once

#include <dirent.h>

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

#include <thread>

// The threads at rest, as a baseline for ThreadsRunning: after one thread
// has come and gone, so that a sanitizer's own background thread, which
// starts with the first thread of the process, is counted in it too.
inline int ThreadsAtRest()
{
    std::thread([] {}).join();
    return ThreadsRunning();
}
