#pragma once

#include <chrono>

#include "host/devices.h"
#include "host/windows/windows_console.h"

namespace kestrelon::host::windows {

// Ends the process once the console is back as it was. While a FineTimer lives the system timer
// ticks every millisecond (timeBeginPeriod), so that a tune's short waits and the clock a
// counted second reads keep their time; by default a wait on Windows lasts at least about
// 15.6 ms. Every way out gives it back (the system also does at the process's end).
class WindowsProcess final : public ProcessControl {
 public:
  explicit WindowsProcess(WindowsConsole& console);
  ~WindowsProcess() override;
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  // TerminateProcess, not exit: other threads may still run and hold the C runtime's locks.
  [[noreturn]] void Exit(int status) override;
  void BeginLeaving() override { console_.BeginLeaving(); }
  void Pause(std::chrono::milliseconds duration) override;

 private:
  WindowsConsole& console_;
};

}  // namespace kestrelon::host::windows
