#pragma once

#include <memory>
#include <string_view>

#include "host/clock.h"
#include "host/devices.h"
#include "screen/console.h"
#include "sound/audio_device.h"

namespace kestrelon::program {

// What a platform provides to run the program on.
struct Devices {
  host::Clock& clock;
  host::KeyboardDevice& keyboard;
  host::TerminalOutput& terminal;  // the screen and the bell
  host::ProcessControl& process;
  std::unique_ptr<sound::AudioDevice> sound;  // null: the tunes keep their timing in silence
  screen::ScreenSink* screen = nullptr;       // null: escape sequences to terminal
};

// Builds the host, screen and sound services on devices and runs the program. Never returns;
// the process ends with every service still alive in this frame. What cannot be set up (a
// thread, memory) throws before anything is drawn: std::system_error or std::bad_alloc. Once
// the run has begun, anything thrown ends it through std::terminate, which puts the terminal
// back.
[[noreturn]] void RunProgram(Devices devices);

// A start that could not run: one line on standard error naming what failed, then status 1.
[[noreturn]] void CannotStart(std::string_view what);

// The platform's entry: builds its real devices and calls RunProgram. Each platform defines
// it in its wiring file (program/posix/app.cpp, program/windows/app.cpp).
[[noreturn]] void RunKestrelon();

}  // namespace kestrelon::program
