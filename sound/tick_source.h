#pragma once

#include <functional>
#include <mutex>

#include "sound/tune_engine.h"

namespace kestrelon::sound {

// What a player shares with the tick source that drives it: the lock and, under it, the engine.
struct PlaybackState {
  explicit PlaybackState(ToneState& tone) : engine(tone) {}
  std::mutex mutex;
  TuneEngine engine;
};

// Drives the engine's ticks. The player calls every member with the state's lock held.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Playback just went from idle to playing: ticks are due from now on.
  virtual void Started() = 0;
  // The engine was reset: whatever still sounds must stop now, and waiters be woken.
  virtual void Cut() = 0;
  // Blocks until done() holds, releasing the lock meanwhile. done() is checked under the lock
  // at least whenever a tick returned true and after every Cut.
  virtual void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) = 0;
};

}  // namespace kestrelon::sound
