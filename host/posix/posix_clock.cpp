/*
 * Turns the system's real-time clock into the local time of day, cut to hundredths of a second.
 */
#include "host/posix/posix_clock.h"

#include <time.h>

namespace kestrelon::host::posix {

WallTime PosixClock::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  WallTime time;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
  // Rounds down: 999,999,999 ns gives 99, never 100.
  time.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return time;
}

}  // namespace kestrelon::host::posix
