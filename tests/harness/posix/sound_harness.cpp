// Plays the three tunes, each from idle, through the system tune player, and writes the wall
// time of each PlayTune call in milliseconds, one a line, to the file named by argv[1].
// Writes nothing to stdout or stderr.
#include <chrono>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "program/tunes.h"
#include "sound/alsa/alsa_output.h"
#include "sound/guarded_device.h"
#include "sound/tune_player.h"
#include "support/null_devices.h"

using namespace kestrelon;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  testing::FixedClock clock;
  testing::EndedInput keyboard;
  testing::ExitingProcess process;
  testing::NullTerminal bell;
  host::Host host(clock, keyboard, process);
  std::vector<double> call_ms;
  {
    const std::unique_ptr<sound::TunePlayer> player =
        sound::CreateTunePlayer(host, bell, sound::GuardDevice(sound::alsa::CreateAlsaOutput()));
    for (const char* tune : {program::kTune1, program::kTune2, program::kTune3}) {
      player->Beep();
      const auto start = std::chrono::steady_clock::now();
      player->PlayTune(tune);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      call_ms.push_back(took.count());
    }
    player->Beep();
  }
  std::ofstream out(argv[1]);
  for (const double ms : call_ms) out << ms << "\n";
  return out ? 0 : 1;
}
