#include "program/app.h"

#include <optional>
#include <utility>

#include "host/host.h"
#include "program/program_driver.h"
#include "screen/console.h"
#include "screen/terminal_renderer.h"
#include "sound/tune_player.h"

namespace kestrelon::program {

void RunProgram(Devices devices) {
  host::Host host(devices.clock, devices.keyboard, devices.process);
  std::optional<screen::TerminalRenderer> renderer;
  if (devices.screen == nullptr) devices.screen = &renderer.emplace(devices.terminal);
  screen::Console console(host, devices.screen);
  const auto player = sound::CreateTunePlayer(host, devices.terminal, std::move(devices.sound));
  ProgramDriver driver(host, console, *player);

  host.AddResetHook([&] { player->ResetTunePlayer(); });
  host.AddReleaseHook([&] { player->ResetTunePlayer(); });
  host.AddReleaseHook([&] { console.Release(); });
  host.SetMessageOutput(&console);
  driver.Register();
  host.Run([&] { driver.Main(); });
}

}  // namespace kestrelon::program
