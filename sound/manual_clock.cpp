#include "sound/manual_clock.h"

namespace kestrelon::sound {

void ManualClock::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  ++waits_;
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

void ManualClock::Step(std::size_t n) {
  std::lock_guard lock(state_.mutex);
  for (std::size_t i = 0; i < n; ++i) StepLocked();
}

void ManualClock::RunToIdle() {
  std::lock_guard lock(state_.mutex);
  while (state_.engine.Playing()) StepLocked();
}

void ManualClock::StepLocked() {
  tones_.push_back(recorder_.divisor());
  state_.engine.Tick();
}

}  // namespace kestrelon::sound
