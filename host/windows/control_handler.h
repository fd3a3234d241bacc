#pragma once

#include <windows.h>

namespace kestrelon::host::windows {

// The console control handler of the console that owns the process (way_out), which the
// system runs on a thread of its own for each event:
//   Ctrl+C as a signal (another process's GenerateConsoleCtrlEvent, or a key before the watcher
//     runs): a break request to the sink; with no break key armed, or no watcher, the restore
//     and the end, status 0.
//   Ctrl+Break: nothing.
//   Closing the console window, logoff, shutdown: the restore and the end, status 0.
BOOL WINAPI HandleControlEvent(DWORD event);

// For its lifetime, HandleControlEvent is installed.
class ControlHandler {
 public:
  ControlHandler() { SetConsoleCtrlHandler(HandleControlEvent, TRUE); }
  ~ControlHandler() { SetConsoleCtrlHandler(HandleControlEvent, FALSE); }
  ControlHandler(const ControlHandler&) = delete;
  ControlHandler& operator=(const ControlHandler&) = delete;
};

}  // namespace kestrelon::host::windows
