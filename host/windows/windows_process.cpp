/*
 * Applies FineTimer's requests to the system timer, and ends or pauses the process for the
 * program.
 */
#include "host/windows/windows_process.h"

#include <windows.h>
// After windows.h.
#include <timeapi.h>

#include <cstdio>

#include "host/fine_timer.h"

namespace kestrelon::host::windows {

namespace {
constexpr UINT kTimerPeriodMs = 1;

void SetTimerPeriod(bool fine) {
  if (fine) {
    timeBeginPeriod(kTimerPeriodMs);
  } else {
    timeEndPeriod(kTimerPeriodMs);
  }
}
}  // namespace

WindowsProcess::WindowsProcess(WindowsConsole& console) : console_(console) {
  FineTimer::SetPlatform(SetTimerPeriod);
}

WindowsProcess::~WindowsProcess() { FineTimer::SetPlatform(nullptr); }

void WindowsProcess::Exit(int status) {
  console_.Restore();
  FineTimer::ReleaseForExit();
  // TerminateProcess skips the C runtime's own exit work, so text still buffered in stdio would be
  // lost without this flush.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // TerminateProcess does not come back
}

void WindowsProcess::Pause(std::chrono::milliseconds duration) {
  // A negative count cast to DWORD becomes a huge wait: -1 turns into INFINITE.
  if (duration.count() > 0) Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace kestrelon::host::windows
