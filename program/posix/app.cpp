#include "program/app.h"

#include <new>
#include <optional>
#include <system_error>

#include "host/posix/posix_clock.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"
#include "host/threads.h"
#include "sound/alsa/alsa_output.h"
#include "sound/guarded_device.h"

namespace kestrelon::program {

namespace {

[[noreturn]] void Run() {
  try {
    // The process ends through _exit with these still alive, so they live in this frame.
    host::posix::PosixTerminal terminal;
    host::posix::PosixClock clock;
    host::posix::PosixProcess process(terminal);
    RunProgram({.clock = clock,
                .keyboard = terminal,
                .terminal = terminal,
                .process = process,
                .sound = sound::GuardDevice(sound::alsa::CreateAlsaOutput())});
  } catch (const std::system_error& failure) {
    CannotStart(failure.what());
  } catch (const std::bad_alloc&) {
    CannotStart("memory");
  }
}

}  // namespace

void RunKestrelon() {
  host::posix::FillClosedStandardDescriptors();
  host::SetThreadStacks();
  // The program's own thread too has the fixed stack, whatever the stack limit.
  try {
    host::posix::RunOnAThreadOfItsOwn(Run);
  } catch (const std::system_error& failure) {
    CannotStart(failure.what());
  }
}

}  // namespace kestrelon::program
