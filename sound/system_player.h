#pragma once

#include <memory>

#include "host/devices.h"
#include "host/host.h"
#include "sound/audio_device.h"
#include "sound/tune_player.h"

namespace kestrelon::sound {

// The player on a playback thread writing to device; a null device times the tunes in
// silence. CreateSystemTunePlayer passes the ALSA output.
std::unique_ptr<TunePlayer> CreateThreadedTunePlayer(host::Host& host,
                                                     host::TerminalOutput& bell_output,
                                                     std::unique_ptr<AudioDevice> device);

}  // namespace kestrelon::sound
