/*
 * Plays mono 16-bit samples through ALSA's default PCM. Open sets the stream up and reads back the
 * sizes ALSA chose, Write pushes samples until all are taken or recovery fails, and Stop drops
 * what is queued. A non-null pcm_ is the open state, so each failure path ends with it null.
 */
#include "sound/alsa/alsa_output.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

namespace kestrelon::sound::alsa {

namespace {
constexpr unsigned kRequestedRate = 48000;
constexpr unsigned kBufferMicroseconds = 20000;
constexpr int kMaxRecoveries = 4;  // in a row, before the device counts as failed
constexpr int kWaitMilliseconds = 50;

// The screen belongs to the program: alsa-lib must not write to stderr.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutput final : public AudioDevice {
 public:
  ~AlsaOutput() override { Close(); }

  bool Open() override {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(SilentErrorHandler); });
    Close();
    // Non-blocking so that a busy device is refused at once rather than waited for.
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    // Back to blocking mode, so that writes sleep while the buffer is full. Resampling is allowed,
    // which lets sample_rate() return the constant; the buffer time is only a request (960 frames
    // at 48 kHz), so the real sizes are read back.
    if (snd_pcm_nonblock(pcm_, 0) < 0 ||
        snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           kRequestedRate, 1, kBufferMicroseconds) < 0 ||
        snd_pcm_get_params(pcm_, &buffer, &period) < 0 || buffer == 0 || period == 0) {
      Close();
      return false;
    }
    buffer_frames_ = buffer;
    period_frames_ = period;
    return true;
  }

  bool IsOpen() const override { return pcm_ != nullptr; }
  unsigned sample_rate() const override { return kRequestedRate; }
  std::size_t buffer_frames() const override { return buffer_frames_; }
  std::size_t period_frames() const override { return period_frames_; }

  bool Write(std::span<const std::int16_t> samples) override {
    if (pcm_ == nullptr) return false;
    int recoveries = 0;
    while (!samples.empty()) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data(), samples.size());
      if (n > 0) {
        // A write may take only part of the span. With one channel a frame is one sample, so n
        // advances it directly.
        samples = samples.subspan(static_cast<std::size_t>(n));
        recoveries = 0;
        continue;
      }
      // Waits count too: the fifth fruitless attempt in a row gives up.
      if (++recoveries > kMaxRecoveries) break;
      if (n == -EAGAIN) {
        snd_pcm_wait(pcm_, kWaitMilliseconds);
        continue;
      }
      // Handles underruns, suspends and interrupted calls; other errors come back negative.
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) break;
    }
    if (!samples.empty()) {
      Close();
      return false;
    }
    return true;
  }

  void Stop() override {
    if (pcm_ == nullptr) return;
    snd_pcm_drop(pcm_);
    // A dropped stream must be prepared before it takes writes again.
    if (snd_pcm_prepare(pcm_) < 0) Close();
  }

  void Close() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  std::size_t buffer_frames_ = 0;
  std::size_t period_frames_ = 0;
};
}  // namespace

std::unique_ptr<AudioDevice> CreateAlsaOutput() { return std::make_unique<AlsaOutput>(); }

}  // namespace kestrelon::sound::alsa
