#pragma once

#include <atomic>

namespace kestrelon::host {

// The one final restore of a process: whoever comes first (the normal end, an ending signal, a
// crash) runs it; every later caller waits, bounded, until it is done, so that a crash's restore
// is never cut short and the process never ends half-way through it. When a crash runs it, a later
// caller waits on, bounded, for the crash to end the process, so that the end is the crash's and
// not a status 0.
//
// Async-signal-safe (atomics only) when the sleep given is.
class FinalRestoreClaim {
 public:
  enum class Ender { kProgram, kSignal, kCrash };
  using Sleep = void (*)(int milliseconds);

  static constexpr int kDoneWaitMs = 1000;
  static constexpr int kCrashEndWaitMs = 3000;

  // True for the first caller, who runs the restore and then calls Done. Any later caller
  // waits as above and gets false.
  bool Take(Ender ender, Sleep sleep) {
    int unclaimed = 0;
    if (claim_.compare_exchange_strong(unclaimed, Code(ender))) return true;
    Wait(sleep, kDoneWaitMs, &done_);
    if (unclaimed == Code(Ender::kCrash)) Wait(sleep, kCrashEndWaitMs, nullptr);
    return false;
  }
  void Done() { done_.store(true); }
  // For a new owner.
  void Reset() {
    claim_.store(0);
    done_.store(false);
  }

 private:
  static constexpr int kStepMs = 5;

  static int Code(Ender ender) { return 1 + static_cast<int>(ender); }
  // Waits until flag is set, or for the whole time without a flag.
  static void Wait(Sleep sleep, int limit_ms, const std::atomic<bool>* flag) {
    for (int waited = 0; waited < limit_ms && (flag == nullptr || !flag->load());
         waited += kStepMs) {
      sleep(kStepMs);
    }
  }

  std::atomic<int> claim_{0};  // 0, or 1 + the Ender that took it
  std::atomic<bool> done_{false};
};

}  // namespace kestrelon::host
