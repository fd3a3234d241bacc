#pragma once

#include <windows.h>

namespace kestrelon::host::windows {

// Whether the handle is a console's (input or output).
bool IsConsoleHandle(HANDLE handle);

// The watcher's input mode on a console's input: no processed input (Ctrl+C arrives as a key
// record), no line input, no echo, no mouse and no virtual-terminal input, no Quick Edit and no
// insert mode; window input on, so that a change of the buffer size reaches the resize handler.
// The mode before is kept for the way out.
void SetWatcherInputMode(HANDLE input);

// Input from a pipe or a file beside a console window: a mouse selection in the window would
// freeze the drawing just the same, so Quick Edit and insert mode go off through the console's
// own input for the run; the rest of its mode is not the program's (Ctrl+C stays a signal).
// The mode before is kept for the way out.
void TakeExtendedFlags(HANDLE console_input);

}  // namespace kestrelon::host::windows
