#pragma once

#include <audioclient.h>

#include <functional>
#include <memory>

#include "sound/audio_device.h"

namespace kestrelon::sound::wasapi {

// The default render endpoint in WASAPI shared mode, event-driven, with about 20 ms of buffer.
// It runs at the endpoint's mix format: its sample_rate() is the mix format's, and each mono
// sample goes to every channel in the mix format's sample type. Stop lets the audio client go,
// and the next Write activates a new one at the same format (failing, and closing, if the
// endpoint's format has changed). The calling thread joins the multithreaded COM apartment for
// the rest of its life.
std::unique_ptr<AudioDevice> CreateWasapiOutput();

// Where Open gets an audio client that is not initialised yet: the default endpoint's, or a
// test's own.
using AudioClientSource = std::function<HRESULT(IAudioClient** client)>;
std::unique_ptr<AudioDevice> CreateWasapiOutput(AudioClientSource source);

}  // namespace kestrelon::sound::wasapi
