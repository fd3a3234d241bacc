#pragma once

#include <chrono>

#include "host/devices.h"
#include "host/posix/posix_terminal.h"

namespace kestrelon::host::posix {

// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no descriptor the
// program opens later stands in for one of them: a closed input reads as an empty one, a closed
// output or error stream takes everything and shows nothing. Call it before anything opens a
// descriptor.
void FillClosedStandardDescriptors();

// Ends the process once the terminal is back as it was.
class PosixProcess final : public ProcessControl {
 public:
  explicit PosixProcess(PosixTerminal& terminal) : terminal_(terminal) {}

  // _exit, not exit: other threads may still run, and static destructors must not race them.
  [[noreturn]] void Exit(int status) override;
  void BeginLeaving() override { terminal_.BeginLeaving(); }
  void Pause(std::chrono::milliseconds duration) override;

 private:
  PosixTerminal& terminal_;
};

}  // namespace kestrelon::host::posix
