#pragma once

#include "sound/audio_device.h"
#include "sound/timer.h"

namespace kestrelon::sound {

// The output when there is no device, or once it has failed: it takes every write at once
// and plays nothing, so the playback thread's pacing alone keeps the timing. It runs at the
// timer's rate, one tick a write, so that every tick starts exactly on a sample.
class NullDevice final : public AudioDevice {
 public:
  bool Open() override { return true; }
  bool IsOpen() const override { return true; }
  unsigned sample_rate() const override { return kTimerHz; }
  std::size_t buffer_frames() const override { return 0; }
  std::size_t period_frames() const override { return kTickCycles; }
  bool Write(std::span<const std::int16_t>) override { return true; }
  void Stop() override {}
  void Close() override {}
};

}  // namespace kestrelon::sound
