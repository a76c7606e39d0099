// Tick source on Windows: the system's own 32-bit millisecond counter.
#include "ticks.h"

#include <windows.h>

uint32_t ReadTickCount()
{
    return GetTickCount();
}
