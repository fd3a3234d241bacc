/*
 * Checks that a time with hundredths is rounded to the nearest second: 49 hundredths change
 * nothing, while 50 add a second, which can carry into minutes and hours and wrap past midnight to
 * 00:00:00.
 */
#include "host/time_text.h"

#include <gtest/gtest.h>

namespace kestrelon::host {
namespace {

struct TimeCase {
  WallTime time;
  const char* text;
};

TEST(TimeTextTest, RoundsHalfSecondUpWithCarries) {
  const TimeCase cases[] = {
      {{12, 34, 56, 49}, "12:34:56"}, {{12, 34, 56, 50}, "12:34:57"},
      {{12, 59, 59, 50}, "13:00:00"}, {{23, 59, 59, 50}, "00:00:00"},
      {{23, 59, 59, 49}, "23:59:59"}, {{0, 0, 0, 0}, "00:00:00"},
      {{9, 5, 7, 0}, "09:05:07"},     {{9, 59, 58, 99}, "09:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeText(c.time).view(), c.text)
        << c.time.hour << ":" << c.time.minute << ":" << c.time.second << "." << c.time.hundredths;
  }
}

}  // namespace
}  // namespace kestrelon::host
