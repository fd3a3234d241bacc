#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "host/wait_clock.h"
#include "sound/audio_device.h"
#include "sound/null_device.h"
#include "sound/tick_source.h"

namespace kestrelon::sound {

// The real tick source: a thread that ticks the engine as the samples of each tick go to the
// device, paced never to run ahead of the clock. With no device, or once it fails, the same
// pacing goes on into the null device, in silence. The thread sleeps while idle.
class PlaybackThread final : public TickSource {
 public:
  // device may be null. Every wait, the callers' too, goes through clock.
  PlaybackThread(PlaybackState& state, const ToneState& tone, std::unique_ptr<AudioDevice> device,
                 host::WaitClock& clock = host::MonotonicClock());
  ~PlaybackThread() override;
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  void Started() override;
  void Cut() override;
  void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) override;

 private:
  void Run();
  // One stream, from idle to idle: returns once playback is idle and the output has played
  // out what it holds, or on a cut or stop.
  void Play(std::unique_lock<std::mutex>& lock);
  void TickLocked();
  bool Interrupted() const { return stop_ || cut_; }

  PlaybackState& state_;
  const ToneState& tone_;
  host::WaitClock& clock_;
  // The playback thread's alone.
  std::unique_ptr<AudioDevice> device_;
  NullDevice null_device_;

  // Under state_.mutex.
  std::condition_variable wake_;     // the playback thread's: playing, cut or stopping
  std::condition_variable waiters_;  // the callers': see TickSource::Wait
  bool stop_ = false;
  bool cut_ = false;

  std::thread thread_;
};

}  // namespace kestrelon::sound
