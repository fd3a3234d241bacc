// The playback thread on a simulated clock, writing into a recording device: every sample and
// every deadline exact, however busy the machine. A few tests on the monotonic clock follow.
#include "sound/playback_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/fine_timer.h"
#include "program/tunes.h"
#include "sound/timer.h"
#include "sound/tone_renderer.h"
#include "sound/tune_notation.h"
#include "sound/tune_player.h"
#include "sound/tune_player_core.h"
#include "support/null_devices.h"
#include "support/simulated_clock.h"
#include "support/test_host.h"
#include "support/three_tunes.h"
#include "support/wav_analysis.h"

namespace kestrelon::sound {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Ms = std::chrono::duration<double, std::milli>;

// The time of sample n from the start of its stream, as the thread paces it.
nanoseconds SampleTime(std::int64_t n, unsigned rate) {
  return nanoseconds(n * 1'000'000'000 / rate);
}
nanoseconds TickTime(std::uint64_t ticks, unsigned rate) {
  return SampleTime(TickSample(ticks, rate), rate);
}

// What a recording device was given, and how it is to fail. Every member under mutex.
struct Recording {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::map<std::int64_t, nanoseconds> write_ends;  // the end of each write: when it came
  std::vector<std::size_t> stops;                  // samples written at each Stop
  int attempts = 0;                                // writes, failed ones included
  int fail_at = -1;                                // this write fails and closes the device
  int stall_at = -1;                               // this write stalls, then fails
  nanoseconds stall{0};
};

// A device that takes every write at once and keeps it, at a rate of the test's choice, with
// ALSA's 20 ms buffer and 5 ms period.
class RecordingDevice final : public AudioDevice {
 public:
  RecordingDevice(unsigned rate, testing::SimulatedClock& clock, std::shared_ptr<Recording> r)
      : rate_(rate), clock_(clock), recording_(std::move(r)) {}
  bool Open() override {
    open_ = true;
    return true;
  }
  bool IsOpen() const override { return open_; }
  unsigned sample_rate() const override { return rate_; }
  std::size_t buffer_frames() const override { return rate_ / 50; }
  std::size_t period_frames() const override { return rate_ / 200; }
  bool Write(std::span<const std::int16_t> samples) override {
    Recording& r = *recording_;
    std::unique_lock lock(r.mutex);
    const int attempt = r.attempts++;
    if (attempt == r.stall_at) {
      // As the guard reports a stall: the call comes back at its deadline, failed.
      const nanoseconds stall = r.stall;
      lock.unlock();
      clock_.Sleep(stall);
      open_ = false;
      return false;
    }
    if (attempt == r.fail_at) {
      open_ = false;
      return false;
    }
    r.samples.insert(r.samples.end(), samples.begin(), samples.end());
    r.write_ends[static_cast<std::int64_t>(r.samples.size())] = clock_.Elapsed();
    return true;
  }
  void Stop() override {
    std::lock_guard lock(recording_->mutex);
    recording_->stops.push_back(recording_->samples.size());
  }
  void Close() override { open_ = false; }

 private:
  const unsigned rate_;
  testing::SimulatedClock& clock_;
  std::shared_ptr<Recording> recording_;
  bool open_ = false;
};

// The player on its playback thread and a simulated clock; rate 0: no device.
struct SimulatedRig {
  explicit SimulatedRig(unsigned rate, int threads = 2)
      : clock(state.mutex, threads),
        playback(state, tone,
                 rate == 0 ? nullptr : std::make_unique<RecordingDevice>(rate, clock, recording),
                 clock) {}

  // Plays text and returns how long the call took.
  nanoseconds Play(std::string_view text) {
    const nanoseconds start = clock.Elapsed();
    player.PlayTune(text);
    return clock.Elapsed() - start;
  }
  nanoseconds Beep() {
    const nanoseconds start = clock.Elapsed();
    player.Beep();
    return clock.Elapsed() - start;
  }

  testing::TestHost t;
  testing::NullTerminal bell;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  ToneState tone;
  PlaybackState state{tone};
  testing::SimulatedClock clock;
  PlaybackThread playback;
  TunePlayerCore player{t.host, bell, state, playback};
};

// One queue entry as it sounds: a tone by its divisor, or silence (0), for so many ticks.
struct Entry {
  std::uint16_t divisor;
  std::uint64_t ticks;
};

std::vector<Entry> EntriesOf(std::string_view text, TuneSettings& settings) {
  std::vector<Entry> entries;
  TuneReader reader(text, settings);
  NoteEntries note;
  while (reader.Next(&note) == TuneReader::Step::kNote) {
    entries.push_back({note.divisor, note.sounding + note.sounding / 2u});
    if (note.silent > 0) entries.push_back({0, note.silent + note.silent / 2u});
  }
  return entries;
}

// What the device must get for entries from idle: each entry rendered on its own, from the
// first sample of its first tick to the first of the next entry's.
std::vector<std::int16_t> Rendered(const std::vector<Entry>& entries, unsigned rate) {
  std::vector<std::int16_t> out;
  ToneRenderer renderer(rate);
  std::uint64_t tick = 0;
  for (const Entry& entry : entries) {
    const auto from = static_cast<std::size_t>(TickSample(tick, rate));
    tick += entry.ticks;
    const auto to = static_cast<std::size_t>(TickSample(tick, rate));
    out.resize(to);
    renderer.Begin(entry.divisor);
    renderer.Render(std::span(out).subspan(from), static_cast<std::int64_t>(to - from));
  }
  return out;
}

std::uint64_t TotalTicks(const std::vector<Entry>& entries) {
  std::uint64_t ticks = 0;
  for (const Entry& entry : entries) ticks += entry.ticks;
  return ticks;
}

// Where a and b first differ, so that a failure says where rather than printing them whole.
std::size_t FirstDifference(const std::vector<std::int16_t>& a,
                            const std::vector<std::int16_t>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

class SimulatedPlaybackTest : public ::testing::TestWithParam<unsigned> {
 protected:
  unsigned rate() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Rates, SimulatedPlaybackTest, ::testing::Values(44100u, 48000u),
                         [](const ::testing::TestParamInfo<unsigned>& rate) {
                           return std::to_string(rate.param);
                         });

TEST_P(SimulatedPlaybackTest, EveryTickOfALongTuneStartsOnItsSampleAtItsTime) {
  // 96 notes of 15 + 1 ticks: the queue fills and refills, and each tick's fraction of a
  // sample wraps hundreds of times.
  std::string text = "L64 O3";
  for (int i = 0; i < 96; ++i) text += "CDEFGAB"[i % 7];
  SimulatedRig rig(rate());
  rig.Play(text);
  rig.Beep();
  rig.clock.Sleep(100ms);

  TuneSettings settings;
  const std::vector<Entry> entries = EntriesOf(text, settings);
  const std::uint64_t ticks = TotalTicks(entries);
  ASSERT_EQ(ticks, 96u * 16);
  std::lock_guard lock(rig.recording->mutex);
  for (std::uint64_t n = 1; n <= ticks; ++n) {
    const auto write = rig.recording->write_ends.find(TickSample(n, rate()));
    ASSERT_NE(write, rig.recording->write_ends.end())
        << "no write ends where tick " << n << " does";
    ASSERT_EQ(write->second, TickTime(n, rate())) << "tick " << n;
  }
  std::vector<std::int16_t> expected = Rendered(entries, rate());
  expected.resize(expected.size() + rate() / 50);  // the buffer's silent tail
  EXPECT_EQ(FirstDifference(rig.recording->samples, expected), expected.size());
  EXPECT_EQ(rig.recording->samples.size(), expected.size());
  EXPECT_EQ(rig.recording->stops, std::vector<std::size_t>{expected.size()});
}

TEST_P(SimulatedPlaybackTest, TheThreeTunesToTheSampleEachWithItsSilentTail) {
  SimulatedRig rig(rate());
  const char* tunes[] = {program::kTune1, program::kTune2, program::kTune3};
  // The call ends on the last tick of the next-to-last note; the bell waits for the end.
  const std::uint64_t call_ticks[] = {143, 143, 52};
  const std::uint64_t tune_ticks[] = {185, 185, 84};
  TuneSettings settings;
  std::vector<std::int16_t> expected;
  std::vector<std::size_t> stops;
  std::vector<std::size_t> note_starts, note_lengths;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(tunes[i]);
    EXPECT_EQ(rig.Play(tunes[i]), TickTime(call_ticks[i], rate()));
    EXPECT_EQ(rig.Beep(), TickTime(tune_ticks[i], rate()) - TickTime(call_ticks[i], rate()));
    rig.clock.Sleep(100ms);

    const std::vector<Entry> entries = EntriesOf(tunes[i], settings);
    EXPECT_EQ(TotalTicks(entries), tune_ticks[i]);
    const std::size_t base = expected.size();
    std::uint64_t tick = 0;
    for (const Entry& entry : entries) {
      const auto from = static_cast<std::size_t>(TickSample(tick, rate()));
      tick += entry.ticks;
      if (entry.divisor != 0) {
        note_starts.push_back(base + from);
        note_lengths.push_back(static_cast<std::size_t>(TickSample(tick, rate())) - from);
      }
    }
    const std::vector<std::int16_t> tune = Rendered(entries, rate());
    expected.insert(expected.end(), tune.begin(), tune.end());
    expected.resize(expected.size() + rate() / 50);
    stops.push_back(expected.size());
  }

  std::lock_guard lock(rig.recording->mutex);
  const std::vector<std::int16_t>& heard = rig.recording->samples;
  EXPECT_EQ(FirstDifference(heard, expected), expected.size());
  EXPECT_EQ(heard.size(), expected.size());
  EXPECT_EQ(rig.recording->stops, stops);
  // The pitches as the ear would have them, from each note's middle, clear of its fades.
  ASSERT_EQ(note_starts.size(), std::size(testing::kHeardNotes));
  for (std::size_t n = 0; n < note_starts.size(); ++n) {
    const std::size_t fade = rate() / 500;
    ASSERT_LE(note_starts[n] + note_lengths[n], heard.size());
    const std::optional<double> hz = testing::EstimateFrequency(
        std::span(heard).subspan(note_starts[n] + fade, note_lengths[n] - 2 * fade), rate());
    ASSERT_TRUE(hz) << "note " << n + 1;
    EXPECT_NEAR(*hz / testing::kHeardNotes[n].hz, 1.0, 0.002) << "note " << n + 1;
    EXPECT_NEAR(static_cast<double>(note_lengths[n]) * 1000.0 / rate(),
                testing::kHeardNotes[n].sounding_ms, 1000.0 / rate());
  }
}

TEST_P(SimulatedPlaybackTest, ATuneStartedDuringTheTailBeginsAtOnce) {
  SimulatedRig rig(rate());
  rig.Play(program::kTune3);
  rig.Beep();
  // A quarter into the 20 ms tail, off the times of the tail's writes: a call at the very time
  // of one may start before or after it.
  rig.clock.Sleep(5ms + 1234ns);
  const nanoseconds second_call = rig.clock.Elapsed();
  rig.Play(program::kTune3);  // still length 40, octave 4
  rig.Beep();
  rig.clock.Sleep(100ms);

  TuneSettings settings;
  const std::vector<Entry> entries = EntriesOf(program::kTune3, settings);
  const std::vector<std::int16_t> tune = Rendered(entries, rate());
  // The second tune starts at the sample due when it was called, in the same stream.
  const auto second_start = static_cast<std::size_t>(second_call.count() * rate() / 1'000'000'000);
  ASSERT_GT(second_start, tune.size());
  ASSERT_LT(second_start, tune.size() + rate() / 50);
  std::vector<std::int16_t> expected = tune;
  expected.resize(second_start);
  expected.insert(expected.end(), tune.begin(), tune.end());
  expected.resize(expected.size() + rate() / 50);

  std::lock_guard lock(rig.recording->mutex);
  EXPECT_EQ(FirstDifference(rig.recording->samples, expected), expected.size());
  EXPECT_EQ(rig.recording->samples.size(), expected.size());
  EXPECT_EQ(rig.recording->stops, std::vector<std::size_t>{expected.size()});
}

TEST_P(SimulatedPlaybackTest, AFailingOrStallingDeviceLeavesTheTimingAndTheRestSilent) {
  struct Case {
    const char* what;
    int fail_at, stall_at;
    nanoseconds stall;
  };
  // The twentieth write is about 30 ms into the tune; the stall ends before the call would.
  const Case cases[] = {{"fails", 20, -1, 0ns}, {"stalls for 150 ms", -1, 20, 150ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedRig rig(rate());
    {
      std::lock_guard lock(rig.recording->mutex);
      rig.recording->fail_at = c.fail_at;
      rig.recording->stall_at = c.stall_at;
      rig.recording->stall = c.stall;
    }
    EXPECT_EQ(rig.Play(program::kTune1), TickTime(143, rate()));
    EXPECT_EQ(rig.Beep(), TickTime(185, rate()) - TickTime(143, rate()));
    rig.clock.Sleep(100ms);
    TuneSettings settings;
    std::vector<std::int16_t> expected = Rendered(EntriesOf(program::kTune1, settings), rate());
    {
      std::lock_guard lock(rig.recording->mutex);
      EXPECT_EQ(rig.recording->attempts, 21) << "nothing written after the failure";
      ASSERT_EQ(rig.recording->write_ends.size(), 20u);
      expected.resize(rig.recording->samples.size());
      EXPECT_EQ(rig.recording->samples, expected);
      EXPECT_TRUE(rig.recording->stops.empty());
    }
    // The device gets another chance once the tune is over.
    rig.Play(program::kTune3);
    std::lock_guard lock(rig.recording->mutex);
    EXPECT_GT(rig.recording->attempts, 21);
  }
}

TEST(SimulatedPlaybackTest, WithoutADeviceEachCallTakesAsLongAsWithOne) {
  const char* tunes[] = {program::kTune1, program::kTune2, program::kTune3};
  struct Times {
    nanoseconds call, beep;
  };
  const auto play = [&](unsigned rate) {
    SimulatedRig rig(rate);
    std::vector<Times> times;
    for (const char* tune : tunes) {
      const nanoseconds call = rig.Play(tune);
      times.push_back({call, call + rig.Beep()});
      rig.clock.Sleep(100ms);
    }
    return times;
  };
  const std::vector<Times> silent = play(0);
  // Exactly as the ticks say: 143 and 185 ticks, then 52 and 84.
  const std::uint64_t ticks[][2] = {{143, 185}, {143, 185}, {52, 84}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(silent[i].call, TickTime(ticks[i][0], kTimerHz)) << "tune " << i + 1;
    EXPECT_EQ(silent[i].beep, TickTime(ticks[i][1], kTimerHz)) << "tune " << i + 1;
  }
  for (const unsigned rate : {44100u, 48000u}) {
    const std::vector<Times> heard = play(rate);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("tune " + std::to_string(i + 1) + " at " + std::to_string(rate));
      // Within the sample the device rounds the tick to.
      EXPECT_LT(std::chrono::abs(heard[i].call - silent[i].call), SampleTime(1, rate));
      EXPECT_LT(std::chrono::abs(heard[i].beep - silent[i].beep), SampleTime(1, rate));
    }
  }
}

TEST(SimulatedPlaybackTest, AResetFromAnotherThreadSilencesAtOnceAndReleasesTheCall) {
  SimulatedRig rig(48000, 3);
  std::thread resetter([&] {
    rig.clock.Sleep(50ms);
    rig.player.ResetTunePlayer();
    rig.clock.Leave();
  });
  EXPECT_EQ(rig.Play("L1 C"), 50ms);  // 1050 ticks, 1.8 s
  resetter.join();
  EXPECT_EQ(rig.Beep(), 0ns);  // nothing sounds any more
  rig.clock.Sleep(1ms);        // the playback thread is back to waiting
  std::lock_guard lock(rig.recording->mutex);
  // The device is dropped at the last write before the reset.
  ASSERT_EQ(rig.recording->stops.size(), 1u);
  EXPECT_LE(rig.recording->stops[0], 2400u);
  EXPECT_GT(rig.recording->stops[0], 2400u - 240);
}

// On the monotonic clock, with no device.

class RecordingTerminal final : public host::TerminalOutput {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    written_ += bytes;
  }
  Size GetSize() const override { return {}; }
  bool IsTerminal() const override { return true; }
  void AddRestoreSequence(std::string_view) override {}
  void SetResizeHandler(std::function<void()>) override {}
  std::string written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::string written_;
};

struct SilentPlayer {
  testing::TestHost t;
  RecordingTerminal terminal;
  std::unique_ptr<TunePlayer> player = CreateTunePlayer(t.host, terminal, nullptr);
};

Ms Time(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

TEST(PlaybackThreadTest, TuneOneReturnsAbout245MsAfterItsFirstNote) {
  SilentPlayer p;
  const Ms call = Time([&] { p.player->PlayTune(program::kTune1); });
  EXPECT_GE(call.count(), 143 * kTickMilliseconds - 0.5);
  // The simulated clock pins the time; this is the monotonic clock's wiring, which a clock
  // at a quarter of its speed fails. Ticks are paced from the tune's start, but under wine on
  // two busy cores each tick's waits cost more than the tick, and the call takes three times
  // as long.
  EXPECT_LT(call.count(), 4 * 143 * kTickMilliseconds);
  // The rest, 42 ticks, sounds on; the bell waits for it. A call that came back late leaves
  // less of the rest, so the bell's wait is measured from the tune's start.
  const Ms beep = Time([&] { p.player->Beep(); });
  EXPECT_GE((call + beep).count(), 185 * kTickMilliseconds - 0.5);
  EXPECT_EQ(p.terminal.written(), "\a");
}

TEST(PlaybackThreadTest, HoldsTheFineTimerWhileATuneSoundsAndNotWhenIdle) {
  SilentPlayer p;
  EXPECT_EQ(host::FineTimer::Holds(), 0);
  p.player->PlayTune(program::kTune1);
  EXPECT_EQ(host::FineTimer::Holds(), 1) << "the rest of the tune still sounds";
  p.player->Beep();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (host::FineTimer::Holds() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(host::FineTimer::Holds(), 0);
}

TEST(PlaybackThreadTest, DestroyingThePlayerWhileATuneSoundsStopsAtOnce) {
  auto p = std::make_unique<SilentPlayer>();
  p->player->PlayTune("L4 C C");  // 262 ticks each, 450 ms: returns with the second to come
  // Waiting for the second note would take the 450 ms of it at least, however busy the machine.
  EXPECT_LT(Time([&] { p.reset(); }).count(), 262 * kTickMilliseconds);
}

}  // namespace
}  // namespace kestrelon::sound
