#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "program/tunes.h"
#include "sound/audio_device.h"
#include "sound/timer.h"
#include "sound/tune_player.h"
#include "support/null_devices.h"

// The three tunes as the sound harnesses play them and the capture tests hear them.
// Header-only so that the harnesses, which link no test library, can use it.
namespace kestrelon::testing {

struct HeardNote {
  double hz;
  double sounding_ms, silent_ms;
};
// The thirteen notes of the three tunes.
inline constexpr double kTickMs = sound::kTickMilliseconds;
inline constexpr HeardNote kHeardNotes[] = {
    {220.02, 33 * kTickMs, 4 * kTickMs},  {494.07, 33 * kTickMs, 4 * kTickMs},
    {988.55, 33 * kTickMs, 4 * kTickMs},  {494.07, 33 * kTickMs, 4 * kTickMs},
    {220.02, 33 * kTickMs, 4 * kTickMs},  {131.00, 33 * kTickMs, 4 * kTickMs},
    {262.01, 33 * kTickMs, 4 * kTickMs},  {523.10, 33 * kTickMs, 4 * kTickMs},
    {262.01, 33 * kTickMs, 4 * kTickMs},  {131.00, 33 * kTickMs, 4 * kTickMs},
    {1047.57, 25 * kTickMs, 3 * kTickMs}, {880.58, 25 * kTickMs, 3 * kTickMs},
    {1047.57, 25 * kTickMs, 3 * kTickMs},
};
// Each call, from idle, ends 143, 143 and 52 ticks after its first note starts.
inline constexpr double kTuneCallMs[] = {143 * kTickMs, 143 * kTickMs, 52 * kTickMs};

// What a capture test learns from one run of a sound harness.
struct HarnessRun {
  long status = -1;             // the exit status
  std::string output;           // stdout and stderr together
  std::vector<double> call_ms;  // wall time of each PlayTune
};

// Fills in what the harness wrote: its output file and the call times file.
inline void ReadHarnessFiles(const std::filesystem::path& output,
                             const std::filesystem::path& times, HarnessRun& run) {
  std::ifstream out(output);
  run.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  std::ifstream in(times);
  for (double ms; in >> ms;) run.call_ms.push_back(ms);
}

// Every call lasts as long as with a working device: never shorter, and longer only by what a
// busy machine or a sanitizer costs. Under wine on two busy cores each tick's waits cost more
// than the tick, so that is up to four times the call; a hang is far beyond it. Empty when they
// do, else what is wrong.
inline std::string CheckCallTimes(std::span<const double> call_ms) {
  std::ostringstream wrong;
  if (call_ms.size() != std::size(kTuneCallMs)) {
    wrong << call_ms.size() << " calls timed";
    return wrong.str();
  }
  for (std::size_t i = 0; i < call_ms.size(); ++i) {
    if (call_ms[i] < kTuneCallMs[i] - 1.0 || call_ms[i] > 4 * kTuneCallMs[i]) {
      wrong << "tune " << i + 1 << " took " << call_ms[i] << " ms, not " << kTuneCallMs[i] << "; ";
    }
  }
  return wrong.str();
}

// Plays the three tunes, each from idle, through the tune player on device, and writes the
// wall time of each PlayTune call in milliseconds, one a line, to times_path. False when
// the file could not be written.
inline bool PlayThreeTunes(std::unique_ptr<sound::AudioDevice> device, const char* times_path) {
  FixedClock clock;
  EndedInput keyboard;
  ExitingProcess process;
  NullTerminal bell;
  host::Host host(clock, keyboard, process);
  std::vector<double> call_ms;
  {
    const std::unique_ptr<sound::TunePlayer> player =
        sound::CreateTunePlayer(host, bell, std::move(device));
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
  std::ofstream out(times_path);
  for (const double ms : call_ms) out << ms << "\n";
  return static_cast<bool>(out);
}

}  // namespace kestrelon::testing
