// CPU detection on hosts without x86 kernels: nothing to detect.
#include "cpu.h"

bool CpuHasAvx2()
{
    return false;
}
