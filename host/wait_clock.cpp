/*
 * Gives real time and real waits on the steady clock, through one object shared by all callers.
 */
#include "host/wait_clock.h"

namespace kestrelon::host {

namespace {
class Monotonic final : public WaitClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline, const std::function<bool()>& done) override {
    // wait_until overflows on the largest time point.
    if (deadline == kNever) {
      // Without a deadline this returns only once done() holds, hence the plain true.
      cv.wait(lock, done);
      return true;
    }
    return cv.wait_until(lock, deadline, done);
  }
};
}  // namespace

WaitClock& MonotonicClock() {
  static Monotonic clock;
  return clock;
}

}  // namespace kestrelon::host
