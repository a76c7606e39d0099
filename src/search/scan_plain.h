// The plain scan over part of the range, for the lane scan's fallback.
#pragma once

#include <cstdint>

// Examines K = firstK .. lastK one at a time, starting from
// (last, previous) = (F(firstK - 1), F(firstK - 2)) mod 10^9, and prints each
// hit against *tickMark. firstK >= 1, firstK <= lastK < 2^31.
void ScanRangePlain(uint32_t firstK, uint32_t lastK, uint32_t last, uint32_t previous, uint32_t* tickMark);
