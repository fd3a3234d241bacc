#include "program/app.h"

#include <unistd.h>

#include "host/host.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"
#include "host/posix/system_clock.h"
#include "program/program_driver.h"
#include "screen/console.h"
#include "screen/terminal_renderer.h"
#include "sound/tune_player.h"

namespace kestrelon::program {

void RunKestrelon() {
  // The process ends through _exit with these still alive, so they live in this frame.
  host::posix::PosixTerminal terminal;
  host::posix::SystemClock clock;
  host::posix::PosixProcess process(terminal);
  host::Host host(clock, terminal, process);
  screen::TerminalRenderer renderer(terminal, isatty(STDOUT_FILENO) == 1);
  screen::Console console(host, &renderer);
  const auto player = sound::CreateSystemTunePlayer(host, terminal);
  ProgramDriver driver(host, console, *player);

  host.AddResetHook([&] { player->ResetTunePlayer(); });
  host.AddReleaseHook([&] { player->ResetTunePlayer(); });
  host.AddReleaseHook([&] { console.Release(); });
  host.SetMessageOutput(&console);
  driver.Register();
  host.Run([&] { driver.Main(); });
}

}  // namespace kestrelon::program
