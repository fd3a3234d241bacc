#pragma once

#include <cstdint>
#include <string_view>

#include "host/devices.h"
#include "host/host.h"
#include "sound/tick_source.h"
#include "sound/tune_notation.h"
#include "sound/tune_player.h"

namespace kestrelon::sound {

// The tune player over any tick source: reading, queueing and waiting. Runs on the caller's
// thread; only the ticks come from elsewhere.
class TunePlayerCore final : public TunePlayer {
 public:
  TunePlayerCore(host::Host& host, host::TerminalOutput& bell_output, PlaybackState& state,
                 TickSource& ticks)
      : host_(host), bell_output_(bell_output), state_(state), ticks_(ticks) {}

  void PlayTune(std::string_view text) override;
  void Beep() override;
  void ResetTunePlayer() override;

  TuneSettings settings() {
    std::lock_guard lock(state_.mutex);
    return settings_;
  }

 private:
  void StartLocked();
  // False when a reset came meanwhile, which releases every waiter.
  bool WaitLocked(std::unique_lock<std::mutex>& lock, bool (TunePlayerCore::*done)() const);
  bool HasRoom() const { return !state_.engine.Full(); }
  bool NearEnd() const { return state_.engine.NearEnd(); }
  bool Idle() const { return !state_.engine.Playing(); }

  host::Host& host_;
  host::TerminalOutput& bell_output_;
  PlaybackState& state_;
  TickSource& ticks_;
  TuneSettings settings_;     // under state_.mutex
  std::uint64_t resets_ = 0;  // under state_.mutex
};

}  // namespace kestrelon::sound
