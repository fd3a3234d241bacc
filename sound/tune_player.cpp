/*
 * Assembles a tune player from a playback thread and a core that share one state, and forwards
 * each call to the core.
 */
#include "sound/tune_player.h"

#include <utility>

#include "sound/playback_thread.h"
#include "sound/tune_player_core.h"

namespace kestrelon::sound {

namespace {
// Owns the parts in the order they must be torn down: the core, then the playback thread.
class ThreadedTunePlayer final : public TunePlayer {
 public:
  ThreadedTunePlayer(host::Host& host, host::TerminalOutput& bell_output,
                     std::unique_ptr<AudioDevice> device)
      : playback_(state_, tone_, std::move(device)), core_(host, bell_output, state_, playback_) {}

  void PlayTune(std::string_view text) override { core_.PlayTune(text); }
  void Beep() override { core_.Beep(); }
  void ResetTunePlayer() override { core_.ResetTunePlayer(); }

 private:
  // Members are built in this order and destroyed in reverse. Each uses those above it: state_ is
  // built from tone_, playback_ takes both, and core_ refers to state_ and playback_, so
  // reordering them would hand out references to unbuilt members.
  ToneState tone_;
  PlaybackState state_{tone_};
  PlaybackThread playback_;
  TunePlayerCore core_;
};
}  // namespace

std::unique_ptr<TunePlayer> CreateTunePlayer(host::Host& host, host::TerminalOutput& bell_output,
                                             std::unique_ptr<AudioDevice> device) {
  return std::make_unique<ThreadedTunePlayer>(host, bell_output, std::move(device));
}

}  // namespace kestrelon::sound
