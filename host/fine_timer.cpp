/*
 * Counts holds in one shared state and calls the platform only when the wanted level differs from
 * the one last set. Each change is made under the mutex and ends in Apply, so calls to the
 * platform come one at a time.
 */
#include "host/fine_timer.h"

#include <mutex>

namespace kestrelon::host {

namespace {

struct FineTimerState {
  std::mutex mutex;
  FineTimer::Platform platform = nullptr;
  int holds = 0;
  bool raised = false;
  bool exited = false;

  // Under mutex.
  void Apply() {
    const bool want = holds > 0 && platform != nullptr && !exited;
    if (want == raised) return;
    if (platform != nullptr) platform(want);
    raised = want;
  }
};

FineTimerState& State() {
  static FineTimerState state;
  return state;
}

}  // namespace

FineTimer::FineTimer() {
  FineTimerState& s = State();
  std::lock_guard lock(s.mutex);
  ++s.holds;
  s.Apply();
}

FineTimer::~FineTimer() {
  FineTimerState& s = State();
  std::lock_guard lock(s.mutex);
  --s.holds;
  s.Apply();
}

void FineTimer::SetPlatform(Platform platform) {
  FineTimerState& s = State();
  std::lock_guard lock(s.mutex);
  // The old call has to give back what it raised before it is replaced; afterwards Apply could
  // reach only the new one.
  if (s.raised && s.platform != nullptr) s.platform(false);
  s.raised = false;
  s.platform = platform;
  s.exited = false;
  s.Apply();
}

void FineTimer::ReleaseForExit() {
  FineTimerState& s = State();
  std::lock_guard lock(s.mutex);
  s.exited = true;
  s.Apply();
}

int FineTimer::Holds() {
  FineTimerState& s = State();
  std::lock_guard lock(s.mutex);
  return s.holds;
}

}  // namespace kestrelon::host
