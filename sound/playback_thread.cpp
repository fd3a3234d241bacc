#include "sound/playback_thread.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/fine_timer.h"
#include "host/threads.h"
#include "sound/timer.h"
#include "sound/tone_renderer.h"

namespace kestrelon::sound {

namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Split at whole seconds, so that even at the timer's rate the products stay far from overflow.
std::chrono::nanoseconds SampleTime(std::int64_t samples, unsigned rate) {
  return std::chrono::nanoseconds(samples / rate * kNsPerSecond +
                                  samples % rate * kNsPerSecond / rate);
}

// The sample due at time now in a stream that started at start.
std::int64_t SampleAt(host::WaitClock::TimePoint start, host::WaitClock::TimePoint now,
                      unsigned rate) {
  const std::int64_t ns = std::chrono::nanoseconds(now - start).count();
  return ns / kNsPerSecond * rate + ns % kNsPerSecond * rate / kNsPerSecond;
}
}  // namespace

PlaybackThread::PlaybackThread(PlaybackState& state, const ToneState& tone,
                               std::unique_ptr<AudioDevice> device, host::WaitClock& clock)
    : state_(state), tone_(tone), clock_(clock), device_(std::move(device)) {
  thread_ = host::StartThread([this] { Run(); });
}

PlaybackThread::~PlaybackThread() {
  {
    std::lock_guard lock(state_.mutex);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PlaybackThread::Started() { wake_.notify_all(); }

void PlaybackThread::Cut() {
  cut_ = true;
  wake_.notify_all();
  waiters_.notify_all();
}

void PlaybackThread::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  clock_.WaitUntil(waiters_, lock, host::WaitClock::kNever, done);
}

void PlaybackThread::TickLocked() {
  if (state_.engine.Tick()) waiters_.notify_all();
}

void PlaybackThread::Run() {
  // Opening early keeps the first tune from waiting for it.
  if (device_) device_->Open();
  std::unique_lock lock(state_.mutex);
  while (!stop_) {
    clock_.WaitUntil(wake_, lock, host::WaitClock::kNever,
                     [&] { return stop_ || state_.engine.Playing(); });
    if (stop_) break;
    // Whatever was cut before now has already fallen silent.
    cut_ = false;
    {
      const host::FineTimer fine_timer;  // the ticks' short waits, until playback is idle again
      Play(lock);
    }
    // A missing or failed device gets another chance once the tune is over, so that no tune
    // waits for an open.
    if (device_ && !device_->IsOpen() && !stop_) {
      lock.unlock();
      device_->Open();
      lock.lock();
    }
  }
  lock.unlock();
  if (device_) device_->Close();
}

void PlaybackThread::Play(std::unique_lock<std::mutex>& lock) {
  AudioDevice* output = device_ && device_->IsOpen() ? device_.get() : &null_device_;
  const unsigned rate = output->sample_rate();
  // Silence written after a tune, so that the device plays out what it holds before the drop.
  auto tail = static_cast<std::int64_t>(output->buffer_frames());
  const auto period = static_cast<std::int64_t>(output->period_frames());
  ToneRenderer renderer(rate);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(period));

  const host::WaitClock::TimePoint stream_start = clock_.Now();
  std::int64_t written = 0;      // samples handed to the output since stream_start
  std::int64_t play_origin = 0;  // the sample tick 0 starts at
  std::uint64_t tick = 0;        // ticks run since play_origin
  std::int64_t tail_end = -1;  // while idle: how far the silence that lets the buffer play out goes
  std::uint64_t entries = tone_.entries();
  renderer.Begin(tone_.divisor());

  while (!Interrupted()) {
    const bool playing = state_.engine.Playing();
    const bool in_tail = tail_end >= 0;
    std::int64_t end = 0;
    bool tick_ends = false;
    std::int64_t until_end = ToneRenderer::kUnknownEnd;
    if (playing && in_tail) {
      // A new tune while the last one plays out starts now, not at the end of the silence
      // already rendered.
      tail_end = -1;
      play_origin = std::max(written, SampleAt(stream_start, clock_.Now(), rate));
      tick = 0;
      continue;
    }
    if (playing && written < play_origin) {
      end = std::min(play_origin, written + period);
    } else if (playing) {
      const std::int64_t boundary = play_origin + TickSample(tick + 1, rate);
      end = std::min(boundary, written + period);
      tick_ends = end == boundary;
      if (state_.engine.ticks_left() == 1) until_end = boundary - written;
    } else {
      if (!in_tail) tail_end = written + tail;
      if (written >= tail_end) break;
      end = std::min(tail_end, written + period);
    }
    const std::span<std::int16_t> chunk(samples.data(), static_cast<std::size_t>(end - written));
    if (output != &null_device_) {
      if (playing && written >= play_origin) {
        if (tone_.entries() != entries) {
          entries = tone_.entries();
          renderer.Begin(tone_.divisor());
        }
        renderer.Render(chunk, until_end);
      } else {
        std::fill(chunk.begin(), chunk.end(), std::int16_t{0});
      }
    }

    // No sample goes out before its time, so a device that takes samples faster than it plays
    // them cannot hurry the tune; a real one starts once its buffer is full, which bounds the
    // delay to the sound.
    if (clock_.WaitUntil(wake_, lock, stream_start + SampleTime(end, rate),
                         [&] { return Interrupted() || (!playing && state_.engine.Playing()); })) {
      continue;
    }
    lock.unlock();
    const bool ok = output->Write(chunk);
    lock.lock();
    if (Interrupted()) break;
    if (!ok) {
      // The rest goes on in silence on the same schedule: ticks that fell due while the device
      // failed or stalled run at once, so the tune keeps its timing.
      output = &null_device_;
      tail = 0;
      if (in_tail) tail_end = end;
    }
    written = end;
    if (tick_ends) {
      TickLocked();
      ++tick;
    }
  }
  lock.unlock();
  output->Stop();
  lock.lock();
}

}  // namespace kestrelon::sound
