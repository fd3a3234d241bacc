#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "host/clock.h"
#include "host/devices.h"

// Devices that do nothing, for benchmarks and harness programs that need a host but no
// terminal. Header-only so that targets without the test libraries can use it.
namespace kestrelon::testing {

class FixedClock final : public host::Clock {
 public:
  host::WallTime Now() override { return {12, 0, 0, 0}; }
};

// Redirected input that is already at its end.
class EndedInput final : public host::KeyboardDevice {
 public:
  bool IsInteractive() const override { return false; }
  int ReadByte() override { return kEndOfInput; }
  void WaitReadable() override {}
  void StartWatcher(host::KeySink&) override {}
  void StopWatcher() override {}
};

// A console on which nobody types: the key queue stays empty, as in a real run.
class IdleConsole final : public host::KeyboardDevice {
 public:
  bool IsInteractive() const override { return true; }
  int ReadByte() override { return kNoByte; }
  void WaitReadable() override {}
  void StartWatcher(host::KeySink&) override {}
  void StopWatcher() override {}
};

class ExitingProcess final : public host::ProcessControl {
 public:
  [[noreturn]] void Exit(int status) override { std::_Exit(status); }
  void Pause(std::chrono::milliseconds) override {}
};

class NullTerminal final : public host::TerminalOutput {
 public:
  void Write(std::string_view) override {}
  Size GetSize() const override { return {}; }
  bool IsTerminal() const override { return false; }
  void AddRestoreSequence(std::string_view) override {}
  void SetResizeHandler(std::function<void()>) override {}
};

}  // namespace kestrelon::testing
