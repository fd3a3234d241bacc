#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kestrelon::sound {

// The time playback keeps, and every wait of the playback thread and of the player's callers,
// so that a clock of a test's own can tell when they all wait and move time on.
class PlaybackClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr TimePoint kNever = TimePoint::max();

  virtual ~PlaybackClock() = default;
  virtual TimePoint Now() = 0;
  // Blocks on cv, releasing lock meanwhile, until done() holds or the clock reaches deadline
  // (kNever: no deadline). done() is checked under the lock after every wake-up. Returns
  // done().
  virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline, const std::function<bool()>& done) = 0;
};

// The monotonic clock, for real playback.
PlaybackClock& MonotonicClock();

}  // namespace kestrelon::sound
