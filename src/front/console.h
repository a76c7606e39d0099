// The console module: text colour and window title for the run.
//
// ConsoleState (one record in each platform's file, private to it) keeps the standard output
// handle and the attribute word read at start-up, so the foreground can be
// changed while the user's background survives. No call's result is
// examined: on a redirected output the colour and title simply do nothing.
#pragma once

#include <cstdint>

namespace torvane::console {

// Fills ConsoleState from the standard output handle.
void ConsoleInit();

// Makes later text the colour's foreground (low four bits: blue 1, green 2,
// red 4, intensity 8) on the stored background.
void SetForegroundColor(int32_t color);

// Titles the console window.
void SetConsoleWindowTitle(const char* title);

// At the end of the run: where the text colour is the terminal's own state,
// which outlives the process (a POSIX terminal), gives the terminal back its
// default foreground, as the program found it; the Win32 console keeps the
// colour the run set.
void ConsoleDone();

// Attribute rule: the foreground nibble from color, the background nibble
// from the stored word, the display flags in bits 8-15 dropped.
constexpr uint16_t ForegroundAttribute(uint16_t stored, int32_t color)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(color) & 0x0Fu) | (stored & 0xF0u));
}

} // namespace torvane::console
