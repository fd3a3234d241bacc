// What the release of the audio client after a tune costs the next tune: the time of the first
// write after a stop, which activates a new audio client, beside a write to a stream kept open.
// Under wine, with ALSA's "default" the null device:
//
//   tools/wine-env.sh tools/wine-run.sh build-win-x/bench/wasapi_reopen.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "sound/wasapi/wasapi_output.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-34s median %.3f ms, max %.3f ms (%zu runs)\n", what, times[times.size() / 2],
              times.back(), times.size());
}

}  // namespace

int main() {
  constexpr int kRuns = 50;
  const std::unique_ptr<kestrelon::sound::AudioDevice> device =
      kestrelon::sound::wasapi::CreateWasapiOutput();
  const Clock::time_point open_start = Clock::now();
  if (!device->Open()) {
    std::puts("no audio endpoint");
    return 1;
  }
  std::printf("first open: %.3f ms\n", Milliseconds(Clock::now() - open_start));
  const std::vector<std::int16_t> period(device->period_frames(), 1000);
  std::vector<double> after_stop;
  std::vector<double> kept;
  // The time of one write, or nothing when it failed.
  const auto timed_write = [&]() -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    if (!device->Write(period)) return std::nullopt;
    return Milliseconds(Clock::now() - start);
  };
  for (int run = 0; run < kRuns; ++run) {
    device->Stop();
    const std::optional<double> first = timed_write();
    const std::optional<double> next = timed_write();
    if (!first || !next) return 1;
    after_stop.push_back(*first);
    kept.push_back(*next);
  }
  Report("first write after a stop:", after_stop);
  Report("next write, stream kept:", kept);
  return 0;
}
