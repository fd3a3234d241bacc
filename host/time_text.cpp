/*
 * Turns a clock reading into fixed-width text, rounding before any digit is written so that a
 * carry can reach the hour.
 */
#include "host/time_text.h"

namespace kestrelon::host {

namespace {
void PutTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}
}  // namespace

TimeOfDay FormatTimeText(const WallTime& time) {
  int hour = time.hour;
  int minute = time.minute;
  int second = time.second;
  // 23:59:59 with 50 hundredths runs through all three carries and gives 00:00:00.
  if (time.hundredths >= 50 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) hour = 0;
    }
  }
  TimeOfDay text;
  PutTwoDigits(&text.chars[0], hour);
  text.chars[2] = ':';
  PutTwoDigits(&text.chars[3], minute);
  text.chars[5] = ':';
  PutTwoDigits(&text.chars[6], second);
  return text;
}

}  // namespace kestrelon::host
