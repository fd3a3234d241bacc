#include "support/simulated_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kestrelon::testing {

SimulatedClock::TimePoint SimulatedClock::Now() {
  return TimePoint(TimePoint::duration(now_.load()));
}

bool SimulatedClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               TimePoint deadline, const std::function<bool()>& done) {
  if (lock.mutex() != &mutex_) {
    std::fputs("SimulatedClock: a wait under another mutex\n", stderr);
    std::abort();
  }
  Waiter self{&cv, deadline, &done};
  waiters_.push_back(&self);
  bool result = false;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    if (Now() >= deadline) break;
    AdvanceIfAllWait();
    if (Now() >= deadline) continue;
    cv.wait(lock);
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  return result;
}

void SimulatedClock::Sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(mutex_);
  const std::function<bool()> never = [] { return false; };
  WaitUntil(sleepers_, lock, Now() + d, never);
}

void SimulatedClock::Leave() {
  std::lock_guard lock(mutex_);
  --threads_;
  AdvanceIfAllWait();
}

void SimulatedClock::AdvanceIfAllWait() {
  if (static_cast<int>(waiters_.size()) < threads_) return;
  TimePoint next = kNever;
  for (const Waiter* waiter : waiters_) {
    // One that was woken, or is due, is about to run.
    if ((*waiter->done)() || waiter->deadline <= Now()) return;
    next = std::min(next, waiter->deadline);
  }
  if (next == kNever) {
    std::fputs("SimulatedClock: every thread waits, none with a deadline\n", stderr);
    std::abort();
  }
  now_.store(next.time_since_epoch().count());
  for (const Waiter* waiter : waiters_) waiter->cv->notify_all();
}

}  // namespace kestrelon::testing
