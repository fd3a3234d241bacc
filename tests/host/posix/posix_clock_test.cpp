#include "host/posix/posix_clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

namespace kestrelon::host::posix {
namespace {

TEST(PosixClockTest, ReadsTheLocalTimeOfDay) {
  PosixClock clock;
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const WallTime t = clock.Now();
  EXPECT_GE(t.hour, 0);
  EXPECT_LE(t.hour, 23);
  EXPECT_GE(t.minute, 0);
  EXPECT_LE(t.minute, 59);
  EXPECT_GE(t.second, 0);
  EXPECT_LE(t.second, 59);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
  // Within a few seconds of the C library's reading (away from midnight's wrap).
  const int ours = (t.hour * 60 + t.minute) * 60 + t.second;
  const int theirs = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  if (theirs > 10 && theirs < 86390) {
    EXPECT_LE(std::abs(ours - theirs), 5);
  }
}

}  // namespace
}  // namespace kestrelon::host::posix
