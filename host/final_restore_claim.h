#pragma once

#include <atomic>
#include <cstdint>

namespace kestrelon::host {

// The one final restore of a process: whoever comes first (the normal end, an ending signal, a
// crash) runs it; every later caller waits, bounded, until it is done, so that a crash's restore
// is never cut short and the process never ends half-way through it. When a crash runs it, a later
// caller waits on, bounded, for the crash to end the process, so that the end is the crash's and
// not a status 0; when a crash comes while another runs it, the one that runs it waits for that
// crash to end the process once it is done (AwaitCrashEnd).
//
// The claim knows the thread that holds it: a signal handler that lands on that thread, inside
// the restore, cannot wait for it (the restore goes on only once the handler returns).
//
// Async-signal-safe (atomics only) when the sleep given is.
class FinalRestoreClaim {
 public:
  // kOrdinary: ordinary code, outside every handler (the normal end, or the reader thread for an
  // ending signal), which may allocate; kSignal: an ending signal's handler; kCrash: a crash's.
  enum class Ender { kOrdinary, kSignal, kCrash };
  using Sleep = void (*)(int milliseconds);
  // A thread's token, never 0: pthread_self, GetCurrentThreadId.
  using Thread = std::uintptr_t;

  // How Take found the claim.
  enum class Turn {
    kFirst,    // the caller runs the restore, then calls Done
    kWaited,   // another ran it: waited as above
    kOwnHeld,  // the caller's own thread took it (a handler inside the restore, or after it):
               // no wait
  };

  static constexpr int kDoneWaitMs = 1000;
  static constexpr int kCrashEndWaitMs = 3000;
  static constexpr int kStepMs = 5;

  // thread: the caller's token.
  Turn Take(Ender ender, Thread thread, Sleep sleep) {
    Thread unowned = 0;
    if (owner_.compare_exchange_strong(unowned, thread)) {
      ender_.store(Code(ender));
      return Turn::kFirst;
    }
    if (unowned == thread) return Turn::kOwnHeld;
    if (ender == Ender::kCrash) crash_waiting_.store(true);
    Wait(sleep, kDoneWaitMs, &done_);
    if (ender_.load() == Code(Ender::kCrash)) Wait(sleep, kCrashEndWaitMs, nullptr);
    return Turn::kWaited;
  }

  void Done() { done_.store(true); }

  // For the one that ran the restore, before it ends the process any other way: a crash that
  // found the claim taken ends the process by its own signal; waits for that, bounded.
  void AwaitCrashEnd(Sleep sleep) const {
    if (crash_waiting_.load()) Wait(sleep, kCrashEndWaitMs, nullptr);
  }
  bool CrashWaiting() const { return crash_waiting_.load(); }

  // For a new owner.
  void Reset() {
    owner_.store(0);
    ender_.store(0);
    done_.store(false);
    crash_waiting_.store(false);
  }

 private:
  static int Code(Ender ender) { return 1 + static_cast<int>(ender); }
  // Waits until flag is set, or for the whole time without a flag.
  static void Wait(Sleep sleep, int limit_ms, const std::atomic<bool>* flag) {
    for (int waited = 0; waited < limit_ms && (flag == nullptr || !flag->load());
         waited += kStepMs) {
      sleep(kStepMs);
    }
  }

  std::atomic<Thread> owner_{0};  // the claim: 0, or the thread that took it
  std::atomic<int> ender_{0};     // 0, or 1 + the Ender that took it
  std::atomic<bool> done_{false};
  std::atomic<bool> crash_waiting_{false};
};

}  // namespace kestrelon::host
