#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "host/wait_clock.h"

namespace kestrelon::testing {

// A wait clock whose time moves only when every one of its threads waits through it with
// nothing to do: then it jumps to the earliest deadline. Time stands still while any of them
// runs, so a test sees every deadline met exactly, however busy the machine. Every wait must
// hold the one mutex the clock is given; a wait that can never end aborts the test.
class SimulatedClock final : public host::WaitClock {
 public:
  // threads: how many take part, the playback thread and the test's own among them.
  SimulatedClock(std::mutex& mutex, int threads) : mutex_(&mutex), threads_(threads) {}
  // For threads that wait under a mutex of an object made after the clock (a screen's): the
  // first wait names it, and Sleep and Leave wait for that.
  explicit SimulatedClock(int threads) : threads_(threads) {}

  TimePoint Now() override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline, const std::function<bool()>& done) override;

  // Lets time run on for d while the calling thread, one of the clock's, waits without the
  // mutex held on entry.
  void Sleep(std::chrono::nanoseconds d);
  // The calling thread, one of the clock's, takes no more part: time may move without it.
  void Leave();
  // Time since the clock was made.
  std::chrono::nanoseconds Elapsed() { return Now() - TimePoint{}; }

 private:
  struct Waiter {
    std::condition_variable* cv;
    TimePoint deadline;
    const std::function<bool()>* done;
  };
  // Under mutex_: when every thread waits and none can go on, time moves to the earliest
  // deadline and the waiters are woken.
  void AdvanceIfAllWait();
  std::mutex& Mutex();

  std::atomic<std::mutex*> mutex_{nullptr};
  int threads_;                   // under mutex_
  std::vector<Waiter*> waiters_;  // under mutex_
  // Written under mutex_; read by Now() with or without it.
  std::atomic<TimePoint::rep> now_{0};
  std::condition_variable sleepers_;
};

}  // namespace kestrelon::testing
