#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sound/tick_source.h"

namespace kestrelon::testing {

// A tick source stepped by hand: a wait runs ticks on the waiting thread until it is over, so tests
// see every tick without sleeping. tones()[k] is what sounded during tick k.
class ManualTicker final : public sound::TickSource {
 public:
  ManualTicker(sound::PlaybackState& state, const sound::ToneState& recorder)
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

 private:
  void StepLocked();

  sound::PlaybackState& state_;
  const sound::ToneState& recorder_;
  std::vector<std::uint16_t> tones_;
  int starts_ = 0;
  int cuts_ = 0;
};

}  // namespace kestrelon::testing
