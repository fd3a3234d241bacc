#include "host/windows/windows_process.h"

#include <windows.h>
// After windows.h.
#include <timeapi.h>

#include <cstdio>

namespace kestrelon::host::windows {

namespace {
constexpr UINT kTimerPeriodMs = 1;
}  // namespace

WindowsProcess::WindowsProcess(WindowsConsole& console)
    : console_(console), timer_raised_(timeBeginPeriod(kTimerPeriodMs) == TIMERR_NOERROR) {}

WindowsProcess::~WindowsProcess() {
  if (timer_raised_) timeEndPeriod(kTimerPeriodMs);
}

void WindowsProcess::Exit(int status) {
  console_.Restore();
  if (timer_raised_) timeEndPeriod(kTimerPeriodMs);
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // TerminateProcess does not come back
}

void WindowsProcess::Pause(std::chrono::milliseconds duration) {
  if (duration.count() > 0) Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace kestrelon::host::windows
