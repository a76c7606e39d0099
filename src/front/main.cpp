// Torvane: prints every K below 999,999,999 whose Fibonacci number F(K) has
// first and last nine digits that are both arrangements of 1..9, then a
// closing line, and waits for Enter.
//
// The exit status is 0, or 1 when the results could not be written to
// standard output (a full disk, a closed descriptor); the run still goes
// through to the wait, and the failure is named on standard error.
#include "console.h"
#include "report.h"
#include "search.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace torvane::console;
using namespace torvane::report;
using torvane::detail::SearchLimit;

constexpr int32_t TextColor = 15; // bright white
constexpr const char* WindowTitle = "Torvane";

#if TORVANE_PLAIN_SCAN
// The reference build (torvane_plain), for timing the plain scan side by side.
constexpr void (*const Scan)(uint32_t) = ScanFibonacciPlain;
#else
constexpr void (*const Scan)(uint32_t) = ScanFibonacci;
#endif

} // namespace

int main()
{
    ConsoleInit();
    SetForegroundColor(TextColor);
    SetConsoleWindowTitle(WindowTitle);
    Scan(SearchLimit);
    WriteResults("\r\nTorvane finished. Tested up to K=%u", SearchLimit);
    std::getchar();
    ConsoleDone();
    if (const int error = ResultsWriteError()) {
        std::fprintf(stderr, "torvane: cannot write results: %s\n", std::strerror(error));
        return 1;
    }
    return 0;
}
