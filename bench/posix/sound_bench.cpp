// What playback costs: the synthesis of a tune, the CPU the player uses while a tune plays,
// and, while nothing sounds, none at all.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "program/tunes.h"
#include "sound/alsa/alsa_output.h"
#include "sound/guarded_device.h"
#include "sound/timer.h"
#include "sound/tone_renderer.h"
#include "sound/tune_engine.h"
#include "sound/tune_notation.h"
#include "sound/tune_player.h"
#include "support/null_devices.h"

namespace {

using namespace kestrelon;

using program::kTune1;

struct Rig {
  testing::FixedClock clock;
  testing::EndedInput keyboard;
  testing::ExitingProcess process;
  testing::NullTerminal bell;
  host::Host host{clock, keyboard, process};
};

double CpuSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ThreadUse {
  std::uint64_t cpu_ns = 0;    // time on a CPU
  std::uint64_t switches = 0;  // each wake-up counts at least one
};

// What every thread but the calling one has used so far.
ThreadUse OtherThreads() {
  const auto self = static_cast<long>(syscall(SYS_gettid));
  ThreadUse use;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return use;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::stol(entry->d_name) == self) continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    std::uint64_t ns = 0;
    if (schedstat >> ns) use.cpu_ns += ns;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        use.switches += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  closedir(dir);
  return use;
}

// Engine and synthesis alone: every sample of tune 1 at 48 kHz, as the playback thread
// renders it.
void BM_RenderTune(benchmark::State& state) {
  constexpr unsigned kRate = 48000;
  std::vector<std::int16_t> samples(128);  // more than one tick
  for (auto _ : state) {
    sound::ToneState tone;
    sound::TuneEngine engine(tone);
    sound::TuneSettings settings;
    sound::TuneReader reader(kTune1, settings);
    sound::NoteEntries note;
    while (reader.Next(&note) == sound::TuneReader::Step::kNote) {
      engine.Push({sound::EntryKind::kNote, note.sounding, note.divisor});
      engine.Push({sound::EntryKind::kGap, note.silent, 0});
    }
    sound::ToneRenderer renderer(kRate);
    engine.Start();
    std::uint64_t entries = tone.entries();
    renderer.Begin(tone.divisor());
    std::int64_t at = 0;
    for (std::uint64_t tick = 1; engine.Playing(); ++tick) {
      const std::int64_t end = sound::TickSample(tick, kRate);
      const auto span = std::span(samples).first(static_cast<std::size_t>(end - at));
      renderer.Render(span, engine.ticks_left() == 1 ? end - at : -1);
      at = end;
      engine.Tick();
      if (tone.entries() != entries) {
        entries = tone.entries();
        renderer.Begin(tone.divisor());
      }
    }
    benchmark::DoNotOptimize(samples.data());
    state.counters["samples"] = static_cast<double>(at);
  }
}
BENCHMARK(BM_RenderTune)->Unit(benchmark::kMicrosecond);

std::unique_ptr<sound::TunePlayer> MakePlayer(Rig& rig, bool alsa) {
  return sound::CreateTunePlayer(
      rig.host, rig.bell, alsa ? sound::GuardDevice(sound::alsa::CreateAlsaOutput()) : nullptr);
}

// Tune 1 played to its end in real time: the CPU the whole process spends on it.
void BM_PlayTuneCpu(benchmark::State& state) {
  Rig rig;
  const std::unique_ptr<sound::TunePlayer> player = MakePlayer(rig, state.range(0) != 0);
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    player->PlayTune(kTune1);
    player->Beep();
    cpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
  }
  state.counters["cpu_ms_per_tune"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlayTuneCpu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("alsa")
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// After a tune has played out, the player's threads must not run at all.
void BM_IdleCpu(benchmark::State& state) {
  Rig rig;
  const std::unique_ptr<sound::TunePlayer> player = MakePlayer(rig, state.range(0) != 0);
  player->PlayTune("L64 C");
  player->Beep();
  // Let the device play out what it holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::uint64_t cpu_ns = 0;
  std::uint64_t switches = 0;
  for (auto _ : state) {
    const ThreadUse before = OtherThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const ThreadUse after = OtherThreads();
    cpu_ns += after.cpu_ns - before.cpu_ns;
    switches += after.switches - before.switches;
  }
  state.counters["idle_cpu_us"] = static_cast<double>(cpu_ns) / 1e3;
  state.counters["idle_wakeups"] = static_cast<double>(switches);
  if (switches != 0 || cpu_ns != 0)
    state.SkipWithError("a player thread woke while nothing sounded");
}
BENCHMARK(BM_IdleCpu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("alsa")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
