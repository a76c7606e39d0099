// ScanFibonacci: the scan the program runs.
#include "search.h"

void ScanFibonacci(uint32_t limit)
{
    ScanFibonacciPlain(limit);
}
