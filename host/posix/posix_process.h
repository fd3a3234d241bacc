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

// Runs body on a thread of its own, whose stack has the fixed size of every thread
// (SetThreadStacks) whatever the process's stack limit, and waits on this one, where no
// asynchronous signal is taken. Throws std::system_error ("a thread") when none can be had.
// body ends the process; should it return, the process ends with status 0.
[[noreturn]] void RunOnAThreadOfItsOwn(void (*body)());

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
