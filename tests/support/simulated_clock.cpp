/*
 * Keeps a simulated time that moves only in AdvanceIfAllWait, which runs under the shared mutex
 * whenever a thread is about to wait or leaves. Waiters register their deadline and condition, and
 * the last thread to wait moves the clock and wakes the rest.
 */
#include "support/simulated_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrelon::testing {

SimulatedClock::TimePoint SimulatedClock::Now() {
  return TimePoint(TimePoint::duration(now_.load()));
}

bool SimulatedClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               TimePoint deadline, const std::function<bool()>& done) {
  std::mutex* unnamed = nullptr;
  mutex_.compare_exchange_strong(unnamed, lock.mutex());
  if (lock.mutex() != mutex_.load()) {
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
    // Time may just have moved to this thread's own deadline, and that notification came before it
    // was waiting, so going straight to cv.wait would miss it.
    if (Now() >= deadline) continue;
    cv.wait(lock);
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  return result;
}

std::mutex& SimulatedClock::Mutex() {
  while (mutex_.load() == nullptr) std::this_thread::yield();
  return *mutex_.load();
}

void SimulatedClock::Sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(Mutex());
  const std::function<bool()> never = [] { return false; };
  WaitUntil(sleepers_, lock, Now() + d, never);
}

void SimulatedClock::Leave() {
  std::lock_guard lock(Mutex());
  --threads_;
  // The others may all be waiting already, and then none of them would move the clock.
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
  // With deadlines at 30 and 50 ms time goes to 30; all are woken, and the 50 ms waiter goes back
  // to waiting unless its condition now holds.
  now_.store(next.time_since_epoch().count());
  for (const Waiter* waiter : waiters_) waiter->cv->notify_all();
}

}  // namespace kestrelon::testing
