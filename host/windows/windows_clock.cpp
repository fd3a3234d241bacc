/*
 * Reads the local time, cutting milliseconds down to hundredths: 987 gives 98.
 */
#include "host/windows/windows_clock.h"

#include <windows.h>

namespace kestrelon::host::windows {

WallTime WindowsClock::Now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WallTime time;
  time.hour = now.wHour;
  time.minute = now.wMinute;
  // A second of 60 is held at 59.
  time.second = now.wSecond > 59 ? 59 : now.wSecond;
  time.hundredths = now.wMilliseconds / 10;
  return time;
}

}  // namespace kestrelon::host::windows
