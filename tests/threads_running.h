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
