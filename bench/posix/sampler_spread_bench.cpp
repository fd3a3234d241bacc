#include <benchmark/benchmark.h>

#include <algorithm>

#include "host/host.h"
#include "host/posix/posix_clock.h"
#include "program/program_state.h"
#include "program/second_sampler.h"
#include "support/null_devices.h"

namespace kestrelon {
namespace {

// The three one-second samples of one measurement, taken as the program takes them on the
// real clock. The spread is the largest count over the smallest; on an idle machine it should
// stay within 1 % (1.01). Takes five to six seconds.
void BM_SampleSpread(benchmark::State& bench) {
  host::posix::PosixClock clock;
  testing::IdleConsole keyboard;
  testing::ExitingProcess process;
  host::Host host(clock, keyboard, process);
  program::ProgramState state;
  program::SecondSampler sampler(host, state);
  for (auto _ : bench) {
    state = {};
    for (int sample = 1; sample <= 3; ++sample) {
      sampler.WaitForSecondBoundary();
      sampler.CountOneSecond();
      state.sample_number = state.sample_number + 1;
      sampler.StoreSample();
    }
  }
  const auto [low, high] = std::minmax({state.samples[1], state.samples[2], state.samples[3]});
  bench.counters["spread"] = low > 0 ? high / low : 0;
  bench.counters["sample1"] = state.samples[1];
  bench.counters["sample2"] = state.samples[2];
  bench.counters["sample3"] = state.samples[3];
}
BENCHMARK(BM_SampleSpread)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrelon
