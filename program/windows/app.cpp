#include "program/app.h"

#include <new>
#include <optional>
#include <system_error>

#include "host/windows/windows_clock.h"
#include "host/windows/windows_console.h"
#include "host/windows/windows_process.h"
#include "screen/windows/console_screen.h"
#include "sound/guarded_device.h"
#include "sound/wasapi/wasapi_output.h"

namespace kestrelon::program {

void RunKestrelon() {
  try {
    // The process ends through TerminateProcess with these still alive, so they live in this
    // frame.
    host::windows::WindowsConsole console;
    host::windows::WindowsClock clock;
    host::windows::WindowsProcess process(console);
    // Output that is no console (a file or pipe) gets the same escape sequences as on Linux.
    std::optional<screen::windows::ConsoleScreen> screen;
    if (console.IsTerminal()) screen.emplace(console);
    RunProgram({.clock = clock,
                .keyboard = console,
                .terminal = console,
                .process = process,
                .sound = sound::GuardDevice(sound::wasapi::CreateWasapiOutput()),
                .screen = screen ? &*screen : nullptr});
  } catch (const std::system_error& failure) {
    CannotStart(failure.what());
  } catch (const std::bad_alloc&) {
    CannotStart("memory");
  }
}

}  // namespace kestrelon::program
