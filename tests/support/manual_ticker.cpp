#include "support/manual_ticker.h"

namespace kestrelon::testing {

void ManualTicker::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  // An idle engine never ticks, so a wait it cannot end would hang: give up instead.
  while (!done() && state_.engine.Playing()) {
    StepLocked();
    if (on_tick) {
      lock.unlock();
      on_tick(tones_.size());
      lock.lock();
    }
  }
}

void ManualTicker::Step(std::size_t n) {
  std::lock_guard lock(state_.mutex);
  for (std::size_t i = 0; i < n; ++i) StepLocked();
}

void ManualTicker::RunToIdle() {
  std::lock_guard lock(state_.mutex);
  while (state_.engine.Playing()) StepLocked();
}

void ManualTicker::StepLocked() {
  tones_.push_back(recorder_.divisor());
  state_.engine.Tick();
}

}  // namespace kestrelon::testing
