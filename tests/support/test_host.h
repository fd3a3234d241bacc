#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "host/host.h"

namespace kestrelon::testing {

// Thrown by FakeProcess::Exit so that a test can watch the program end.
struct ProcessExited {
  int status;
};

// A clock that gives the scripted readings in turn and then repeats the last one.
class ScriptedClock final : public host::Clock {
 public:
  explicit ScriptedClock(std::vector<host::WallTime> readings = {{12, 0, 0, 0}})
      : readings_(std::move(readings)) {}
  host::WallTime Now() override {
    ++reads_;
    if (next_ + 1 < readings_.size()) return readings_[next_++];
    return readings_.back();
  }
  void Script(std::vector<host::WallTime> readings) {
    readings_ = std::move(readings);
    next_ = 0;
  }
  std::size_t reads() const { return reads_; }

 private:
  std::vector<host::WallTime> readings_;
  std::size_t next_ = 0;
  std::size_t reads_ = 0;
};

// A clock computed from the number of earlier reads, for long scripted runs.
class FunctionClock final : public host::Clock {
 public:
  explicit FunctionClock(std::function<host::WallTime(std::size_t read)> reading)
      : reading_(std::move(reading)) {}
  host::WallTime Now() override { return reading_(reads_++); }
  std::size_t reads() const { return reads_; }

 private:
  std::function<host::WallTime(std::size_t)> reading_;
  std::size_t reads_ = 0;
};

// A keyboard whose watcher the test plays by calling the host's KeySink side directly, or
// redirected input from a byte list.
class FakeKeyboard final : public host::KeyboardDevice {
 public:
  bool console = true;
  std::deque<int> bytes;  // redirected input; kNoByte entries stand for "not yet"
  bool end_of_input = true;
  int watcher_starts = 0;
  int watcher_stops = 0;
  std::function<void()> on_wait;  // run by WaitReadable

  bool IsInteractive() const override { return console; }
  int ReadByte() override {
    if (bytes.empty()) return end_of_input ? kEndOfInput : kNoByte;
    const int b = bytes.front();
    bytes.pop_front();
    return b;
  }
  void WaitReadable() override {
    if (on_wait) on_wait();
  }
  void StartWatcher(host::KeySink&) override { ++watcher_starts; }
  void StopWatcher() override { ++watcher_stops; }
};

class FakeProcess final : public host::ProcessControl {
 public:
  [[noreturn]] void Exit(int status) override { throw ProcessExited{status}; }
  void Pause(std::chrono::milliseconds) override { ++pauses; }
  int pauses = 0;
};

// A host over fakes, for unit tests of the services built on it.
struct TestHost {
  ScriptedClock clock;
  FakeKeyboard keyboard;
  FakeProcess process;
  host::Host host{clock, keyboard, process};
};

}  // namespace kestrelon::testing
