#pragma once

#include "host/clock.h"

namespace kestrelon::host::windows {

// The local wall clock from GetLocalTime, which follows the system's time zone (msvcrt's
// localtime parses TZ itself and gets zone names wrong). No caching, no allocation.
class WindowsClock final : public Clock {
 public:
  WallTime Now() override;
};

}  // namespace kestrelon::host::windows
