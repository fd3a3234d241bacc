#pragma once

#include <memory>
#include <string_view>

#include "host/devices.h"
#include "host/host.h"
#include "sound/audio_device.h"

namespace kestrelon::sound {

// Plays tunes in the note notation on a tick of its own, and rings the bell.
class TunePlayer {
 public:
  virtual ~TunePlayer() = default;
  // Reads and queues the tune, starts playback, and returns near its end while the rest
  // sounds on. A fault in the text stops the reading at the faulty character; what was queued
  // before it plays on, and error 5 goes to Host::ReportError, so the call does not return.
  virtual void PlayTune(std::string_view text) = 0;
  // Waits until playback is idle, then sends the bell to the terminal.
  virtual void Beep() = 0;
  // Silences at once, empties the queue and restores the defaults.
  virtual void ResetTunePlayer() = 0;
};

// The player on a playback thread of its own, writing to device. With no device (null), or
// once it fails, the tunes keep the same timing in silence. The bell goes to bell_output.
std::unique_ptr<TunePlayer> CreateTunePlayer(host::Host& host, host::TerminalOutput& bell_output,
                                             std::unique_ptr<AudioDevice> device);

}  // namespace kestrelon::sound
