#pragma once

namespace kestrelon::host {

// Local wall-clock time of day.
struct WallTime {
  int hour = 0;        // 0-23
  int minute = 0;      // 0-59
  int second = 0;      // 0-59
  int hundredths = 0;  // 0-99
};

// The time source behind TimeText. Now() reads afresh at every call and never blocks.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() = 0;
};

}  // namespace kestrelon::host
