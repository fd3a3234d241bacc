#pragma once

#include "host/clock.h"

namespace kestrelon::host::posix {

// The local wall clock. Reads the system clock and the time zone afresh at every call; no
// caching, no allocation, no locks of its own.
class PosixClock final : public Clock {
 public:
  WallTime Now() override;
};

}  // namespace kestrelon::host::posix
