#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kestrelon::host {

// The time, and every wait, of the threads that keep time (the playback thread and the player's
// callers, the Windows console's blink), so that a clock of a test's own can tell when they all
// wait and move time on.
class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr TimePoint kNever = TimePoint::max();

  virtual ~WaitClock() = default;
  virtual TimePoint Now() = 0;
  // Blocks on cv, releasing lock meanwhile, until done() holds or the clock reaches deadline
  // (kNever: no deadline). done() is checked under the lock after every wake-up. Returns
  // done().
  virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline, const std::function<bool()>& done) = 0;
};

// The monotonic clock, for real waits.
WaitClock& MonotonicClock();

}  // namespace kestrelon::host
