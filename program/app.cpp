/*
 * Builds the services on a platform's devices, wires their reset and release hooks, and gives the
 * thread to the driver. The services are locals of RunProgram and the hooks hold references to
 * them, which works because RunToTheEnd never comes back to unwind that frame.
 */
#include "program/app.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "host/host.h"
#include "program/program_driver.h"
#include "screen/console.h"
#include "screen/terminal_renderer.h"
#include "sound/tune_player.h"

namespace kestrelon::program {

namespace {

// Anything thrown from here on ends the run through std::terminate, never as a failed start.
[[noreturn]] void RunToTheEnd(host::Host& host, ProgramDriver& driver) noexcept {
  host.Run([&] { driver.Main(); });
}

}  // namespace

void RunProgram(Devices devices) {
  host::Host host(devices.clock, devices.keyboard, devices.process);
  std::optional<screen::TerminalRenderer> renderer;
  // The renderer is built inside the optional, so it shares this frame's lifetime and the pointer
  // outlasts the if.
  if (devices.screen == nullptr) devices.screen = &renderer.emplace(devices.terminal);
  screen::Console console(host, devices.screen);
  const auto player = sound::CreateTunePlayer(host, devices.terminal, std::move(devices.sound));
  ProgramDriver driver(host, console, *player);

  host.AddResetHook([&] { player->ResetTunePlayer(); });
  host.AddReleaseHook([&] { player->ResetTunePlayer(); });
  host.AddReleaseHook([&] { console.Release(); });
  host.SetMessageOutput(&console);
  driver.Register();
  RunToTheEnd(host, driver);
}

void CannotStart(std::string_view what) {
  // The precision bounds the read, as a string_view need not end in a null character.
  std::fprintf(stderr, "kestrelon: cannot start: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace kestrelon::program
