#pragma once

#include <chrono>

#include "host/devices.h"
#include "host/posix/posix_terminal.h"

namespace kestrelon::host::posix {

// Ends the process once the terminal is back as it was.
class PosixProcess final : public ProcessControl {
 public:
  explicit PosixProcess(PosixTerminal& terminal) : terminal_(terminal) {}

  // _exit, not exit: other threads may still run, and static destructors must not race them.
  [[noreturn]] void Exit(int status) override;
  void Pause(std::chrono::milliseconds duration) override;

 private:
  PosixTerminal& terminal_;
};

}  // namespace kestrelon::host::posix
