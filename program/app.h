#pragma once

#include <memory>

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
// the process ends with every service still alive in this frame.
[[noreturn]] void RunProgram(Devices devices);

// The platform's entry: builds its real devices and calls RunProgram. Each platform defines
// it in its wiring file (program/posix/app.cpp, program/windows/app.cpp).
[[noreturn]] void RunKestrelon();

}  // namespace kestrelon::program
