#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sound/audio_device.h"
#include "sound/tick_source.h"

namespace kestrelon::sound {

// The real tick source: a thread that ticks the engine as the samples of each tick go to the
// device, paced never to run ahead of the monotonic clock. With no device, or once it fails,
// the monotonic clock alone times the ticks, in silence. The thread sleeps while idle.
class PlaybackThread final : public TickSource {
 public:
  using Steady = std::chrono::steady_clock;

  // device may be null: silent timing only.
  PlaybackThread(PlaybackState& state, const ToneState& tone, std::unique_ptr<AudioDevice> device);
  ~PlaybackThread() override;
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  void Started() override;
  void Cut() override;
  void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) override;

 private:
  void Run();
  // Each returns once playback is idle, cut or stopping.
  void PlayOnDevice(std::unique_lock<std::mutex>& lock);
  void PlaySilent(std::unique_lock<std::mutex>& lock, Steady::time_point origin,
                  std::uint64_t tick);
  void TickLocked();
  bool Interrupted() const { return stop_ || cut_; }

  PlaybackState& state_;
  const ToneState& tone_;
  std::unique_ptr<AudioDevice> device_;  // the playback thread's alone

  // Under state_.mutex.
  std::condition_variable wake_;     // the playback thread's: playing, cut or stopping
  std::condition_variable waiters_;  // the callers': see TickSource::Wait
  bool stop_ = false;
  bool cut_ = false;
  Steady::time_point started_at_{};  // when playback last went from idle to playing

  std::thread thread_;
};

}  // namespace kestrelon::sound
