// Console module on POSIX terminals.
//
// The colour and the title become ANSI sequences written straight to the
// standard output descriptor, and only when it is a terminal: a redirected
// output holds nothing but the results. Only the foreground is ever set, so
// the terminal's own background stays; a terminal cannot be asked for its
// current attributes, so the stored word starts as zero, as a failed query
// leaves it on Windows. Failed writes are ignored like every console call.
// A terminal's colour outlives the process, so the run's end gives it back
// its default foreground.
#include "console.h"
#include "console_detail.h"
#include "console_posix.h"

#include <cstdio>
#include <unistd.h>

namespace torvane::console {

namespace {

struct ConsoleRecord {
    int outputHandle;
    int isTerminal;
    uint16_t attributes;
};

ConsoleRecord ConsoleState;

void WriteToTerminal(const char* text, int length)
{
    if (ConsoleState.isTerminal && length > 0) {
        if (write(ConsoleState.outputHandle, text, static_cast<size_t>(length)) < 0) {
            // Ignored, like every console call.
        }
    }
}

} // namespace

void ConsoleInit()
{
    ConsoleState.outputHandle = STDOUT_FILENO;
    ConsoleState.isTerminal = isatty(ConsoleState.outputHandle);
}

void SetForegroundColor(int32_t color)
{
    ConsoleState.attributes = ForegroundAttribute(ConsoleState.attributes, color);
    char sequence[16];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%um", AnsiForegroundCode(ConsoleState.attributes));
    WriteToTerminal(sequence, length);
}

void SetConsoleWindowTitle(const char* title)
{
    char sequence[64];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b]2;%s\x07", title);
    if (length < static_cast<int>(sizeof sequence))
        WriteToTerminal(sequence, length);
}

void ConsoleDone()
{
    // The default foreground (SGR 39): the background was never changed.
    static constexpr char Reset[] = "\x1b[39m";
    WriteToTerminal(Reset, static_cast<int>(sizeof Reset - 1));
}

uint16_t ConsoleAttribute()
{
    return ConsoleState.attributes;
}

} // namespace torvane::console
