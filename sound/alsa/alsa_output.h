#pragma once

#include <memory>

#include "sound/audio_device.h"

namespace kestrelon::sound::alsa {

// ALSA's "default" PCM (so sound servers work through their ALSA plugins), 48 kHz mono, with
// a buffer of about 20 ms. alsa-lib's own messages are silenced.
std::unique_ptr<AudioDevice> CreateAlsaOutput();

}  // namespace kestrelon::sound::alsa
