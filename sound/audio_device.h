#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrelon::sound {

// A mono 16-bit sample output. Calls never overlap: the playback thread makes them all but the
// destructor, which runs on the thread that lets the player go; behind GuardDevice each call
// runs on the guard's own thread instead.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // False when there is no usable device. Never waits for a busy one.
  virtual bool Open() = 0;
  virtual bool IsOpen() const = 0;
  virtual unsigned sample_rate() const = 0;
  // How many written samples the device may hold before it plays them.
  virtual std::size_t buffer_frames() const = 0;
  // The size of one write.
  virtual std::size_t period_frames() const = 0;
  // Writes every sample, blocking while the device's buffer is full. On failure the device
  // is closed and false comes back.
  virtual bool Write(std::span<const std::int16_t> samples) = 0;
  // Throws away whatever is buffered, so the output is silent at once; ready to write again.
  virtual void Stop() = 0;
  virtual void Close() = 0;
};

}  // namespace kestrelon::sound
