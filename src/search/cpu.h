// What the CPU can run, asked once.
#pragma once

// AVX2 present and its register state saved by the operating system.
bool CpuHasAvx2();
