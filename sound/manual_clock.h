#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sound/playback_clock.h"

namespace kestrelon::sound {

// A clock stepped by hand: a wait runs ticks on the waiting thread until it is over, so tests
// see every tick without sleeping. tones()[k] is what sounded during tick k.
class ManualClock final : public PlaybackClock {
 public:
  ManualClock(PlaybackState& state, const ToneState& recorder)
      : state_(state), recorder_(recorder) {}

  void Started() override { ++starts_; }
  void Cut() override { ++cuts_; }
  void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) override;

  // Steps n ticks from outside any call.
  void Step(std::size_t n);
  // Steps until playback is idle.
  void RunToIdle();

  // Runs, without the lock, after every tick stepped inside a wait (argument: ticks so far).
  std::function<void(std::size_t)> on_tick;

  std::size_t ticks() const { return tones_.size(); }
  const std::vector<std::uint16_t>& tones() const { return tones_; }
  int starts() const { return starts_; }
  int cuts() const { return cuts_; }
  int waits() const { return waits_; }

 private:
  void StepLocked();

  PlaybackState& state_;
  const ToneState& recorder_;
  std::vector<std::uint16_t> tones_;
  int starts_ = 0;
  int cuts_ = 0;
  int waits_ = 0;
};

}  // namespace kestrelon::sound
