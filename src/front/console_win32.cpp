// Console module on Windows: the Win32 console calls themselves.
//
// Standard output is put in binary mode first: the report lines already end
// in CR LF, and a text-mode stream would write CR CR LF into a redirected
// file. With it the bytes are the same as on every other host.
#include "console.h"
#include "console_detail.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

struct ConsoleRecord {
    HANDLE outputHandle;
    CONSOLE_SCREEN_BUFFER_INFO screen;
};

ConsoleRecord ConsoleState;

} // namespace

void ConsoleInit()
{
    _setmode(_fileno(stdout), _O_BINARY);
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

uint16_t ConsoleAttribute()
{
    return ConsoleState.screen.wAttributes;
}
