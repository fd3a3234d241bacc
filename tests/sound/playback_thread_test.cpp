// The player on its real playback thread, with no device: timed by the monotonic clock alone.
#include "sound/playback_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "host/fine_timer.h"
#include "program/tunes.h"
#include "sound/timer.h"
#include "sound/tune_player.h"
#include "support/test_host.h"

namespace kestrelon::sound {
namespace {

using std::chrono::milliseconds;
using Ms = std::chrono::duration<double, std::milli>;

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
  // A busy machine, a sanitizer or wine with parallel tests is slower; a clock at half speed
  // still fails.
  EXPECT_LE(call.count(), 245.4 + 200);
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
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(host::FineTimer::Holds(), 0);
}

TEST(PlaybackThreadTest, AResetFromAnotherThreadReleasesTheWaitingCall) {
  SilentPlayer p;
  auto call = std::async(std::launch::async, [&] {
    return Time([&] { p.player->PlayTune("L1 C"); });  // 1050 ticks, 1.8 s
  });
  std::this_thread::sleep_for(milliseconds(50));
  p.player->ResetTunePlayer();
  EXPECT_LT(call.get().count(), 1000.0);
  const Ms beep = Time([&] { p.player->Beep(); });
  EXPECT_LT(beep.count(), 100.0);  // nothing sounds any more
}

TEST(PlaybackThreadTest, DestroyingThePlayerWhileATuneSoundsStopsAtOnce) {
  const Ms whole = Time([] {
    SilentPlayer p;
    p.player->PlayTune("L4 C C");  // 262 ticks each, 450 ms: returns with the second to come
  });
  EXPECT_LT(whole.count(), 450.0 + 250.0);
}

}  // namespace
}  // namespace kestrelon::sound
