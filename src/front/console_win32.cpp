// Console module on Windows: the Win32 console calls themselves. (Standard
// output's binary mode belongs to the report module, which writes the bytes.)
#include "console.h"
#include "console_detail.h"

#include <windows.h>

namespace torvane::console {

namespace {

struct ConsoleRecord {
    HANDLE outputHandle;
    CONSOLE_SCREEN_BUFFER_INFO screen;
};

ConsoleRecord ConsoleState;

} // namespace

void ConsoleInit()
{
    ConsoleState.outputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    // On a redirected output this fails and leaves the record zero.
    GetConsoleScreenBufferInfo(ConsoleState.outputHandle, &ConsoleState.screen);
}

void SetForegroundColor(int32_t color)
{
    ConsoleState.screen.wAttributes = ForegroundAttribute(ConsoleState.screen.wAttributes, color);
    SetConsoleTextAttribute(ConsoleState.outputHandle, ConsoleState.screen.wAttributes);
}

void SetConsoleWindowTitle(const char* title)
{
    SetConsoleTitleA(title);
}

void ConsoleDone()
{
    // The console keeps the run's colour.
}

uint16_t ConsoleAttribute()
{
    return ConsoleState.screen.wAttributes;
}

} // namespace torvane::console
