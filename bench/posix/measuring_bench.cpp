#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/posix/posix_clock.h"
#include "program/second_sampler.h"
#include "support/null_devices.h"

namespace kestrelon {
namespace {

// One pass of the counting loop as the program runs it, on the real clock.
void BM_MeasuringPass(benchmark::State& bench) {
  host::posix::PosixClock clock;
  testing::EndedInput keyboard;
  testing::ExitingProcess process;
  host::Host host(clock, keyboard, process);
  program::ProgramState state;
  program::SecondSampler sampler(host, state);
  state.reference_time = host.TimeText();
  for (auto _ : bench) {
    if (!sampler.CountingPass()) state.reference_time = host.TimeText();
  }
  benchmark::DoNotOptimize(state.loop_count);
}
BENCHMARK(BM_MeasuringPass);

// The floor under it: read the real-time clock, convert it to local hours, minutes and
// seconds, and compare eight bytes.
void BM_ClockReadReference(benchmark::State& bench) {
  std::array<char, 8> previous{};
  long changes = 0;
  for (auto _ : bench) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    std::array<char, 8> current{};
    current[0] = static_cast<char>(local.tm_hour);
    current[3] = static_cast<char>(local.tm_min);
    current[6] = static_cast<char>(local.tm_sec);
    if (std::memcmp(current.data(), previous.data(), current.size()) != 0) {
      previous = current;
      ++changes;
    }
    benchmark::DoNotOptimize(previous);
  }
  benchmark::DoNotOptimize(changes);
}
BENCHMARK(BM_ClockReadReference);

}  // namespace
}  // namespace kestrelon
