// The sampler under faults from outside: a clock set forwards or backwards in the middle of a
// wait or a count, and a keyboard watcher thread flooding the key queue meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "program/second_sampler.h"
#include "support/test_host.h"

namespace kestrelon::program {
namespace {

using host::WallTime;

struct StepCase {
  const char* what;
  std::vector<WallTime> readings;  // the clock's readings in turn; the last one stays
  float count;
};

struct SteppedSampler {
  explicit SteppedSampler(std::vector<WallTime> readings) : clock(std::move(readings)) {}
  testing::ScriptedClock clock;
  testing::FakeKeyboard keyboard;
  testing::FakeProcess process;
  host::Host host{clock, keyboard, process};
  ProgramState state;
  SecondSampler sampler{host, state};
};

// The first reading is the count's reference; the count is the readings after it that give
// the same time text, up to the first that does not.
TEST(SecondSamplerFaultsTest, CountEndsOnlyWhenTheTimeTextChanges) {
  const StepCase cases[] = {
      {"set back within the same text second",
       {{12, 0, 0, 40},
        {12, 0, 0, 45},
        {12, 0, 0, 10},
        {12, 0, 0, 20},
        {12, 0, 0, 49},
        {12, 0, 0, 50}},
       4},
      {"set back over midnight to a time that rounds to the same text",
       {{0, 0, 0, 20}, {23, 59, 59, 70}, {23, 59, 59, 90}, {0, 0, 0, 30}, {0, 0, 0, 50}},
       3},
      {"set forward to the half-second before midnight",
       {{23, 59, 58, 60}, {23, 59, 59, 10}, {23, 59, 59, 50}},
       1},
      {"set back a second before the first pass", {{12, 0, 5, 10}, {12, 0, 4, 10}}, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedSampler f(c.readings);
    f.sampler.CountOneSecond();
    EXPECT_EQ(f.state.loop_count, c.count);
    EXPECT_EQ(f.clock.reads(), static_cast<std::size_t>(c.count) + 2);
  }
}

// A step in a wait ends the wait at once when it changes the text, so the count that follows
// covers only what is left of the second the clock was set to.
TEST(SecondSamplerFaultsTest, WaitEndsAtTheFirstChangeOfTheTextWhateverTheStep) {
  struct WaitCase {
    const char* what;
    std::vector<WallTime> readings;  // the wait's, then the count's
    std::size_t wait_reads;
    float count;
  };
  const WaitCase cases[] = {
      {"set back into the previous second",
       {{12, 0, 5, 30},
        {12, 0, 5, 40},
        {12, 0, 4, 0},  // the wait
        {12, 0, 4, 10},
        {12, 0, 4, 20},
        {12, 0, 4, 49},
        {12, 0, 4, 50}},
       3,
       2},
      {"set forward by hours",
       {{12, 0, 5, 30}, {15, 0, 0, 0}, {15, 0, 0, 10}, {15, 0, 0, 20}, {15, 0, 0, 60}},
       2,
       1},
      {"set back within the same text second",
       {{12, 0, 5, 30},
        {12, 0, 5, 10},
        {12, 0, 5, 45},
        {12, 0, 5, 50},  // the wait
        {12, 0, 5, 60},
        {12, 0, 6, 40},
        {12, 0, 6, 50}},
       4,
       1},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedSampler f(c.readings);
    f.sampler.WaitForSecondBoundary();
    EXPECT_EQ(f.clock.reads(), c.wait_reads);
    f.sampler.CountOneSecond();
    EXPECT_EQ(f.state.loop_count, c.count);
  }
}

// A watcher thread types a flood while the sampler waits and then counts. The wait reads one
// key a pass while the flood goes on; the count reads none, so what comes during it stays
// queued in typing order until the queue is full, and the rest is dropped without blocking
// the watcher.
TEST(SecondSamplerFaultsTest, FloodFromTheWatcherThreadKeepsTypingOrderAndTheQueueCapacity) {
  constexpr int kWaitKeys = 3000;
  for (const int count_keys : {100, 3000}) {
    SCOPED_TRACE(count_keys);
    enum Phase : int { kWaiting, kCounting, kDone };
    std::atomic<int> phase{kWaiting};
    std::atomic<bool> started{false};
    std::atomic<int> second_reads{0};  // readings of the middle second so far
    testing::FunctionClock clock([&](std::size_t) {
      started.store(true);
      const int p = phase.load();
      if (p == kWaiting) return WallTime{9, 0, 0, 0};
      // The wait's last reading and the count's reference both show the middle second.
      if (p == kCounting || second_reads.load() < 2) {
        second_reads.fetch_add(1);
        return WallTime{9, 0, 1, 0};
      }
      return WallTime{9, 0, 2, 0};
    });
    testing::FakeKeyboard keyboard;
    testing::FakeProcess process;
    host::Host host{clock, keyboard, process};
    ProgramState state;
    SecondSampler sampler{host, state};
    host.StartProgram();

    // Keys typed during the wait are letters; those typed during the count count up from 128.
    std::thread watcher([&] {
      while (!started.load()) std::this_thread::yield();
      for (int i = 0; i < kWaitKeys; ++i) {
        host.OnKeyPress({static_cast<std::uint8_t>('a' + i % 26), 30, 0});
      }
      phase.store(kCounting);
      while (second_reads.load() < 2) std::this_thread::yield();
      for (int i = 0; i < count_keys; ++i) {
        host.OnKeyPress({static_cast<std::uint8_t>(128 + i % 100), 0, 0});
      }
      phase.store(kDone);
    });
    sampler.WaitForSecondBoundary();
    sampler.CountOneSecond();
    watcher.join();

    std::size_t letters = 0;  // left by the wait
    std::vector<int> counted;
    for (std::string key = host.PollKey(); !key.empty(); key = host.PollKey()) {
      ASSERT_EQ(key.size(), 1u);
      const int code = static_cast<unsigned char>(key[0]);
      if (code < 128) {
        EXPECT_TRUE(counted.empty()) << "out of typing order";
        ++letters;
      } else {
        counted.push_back(code);
      }
    }
    ASSERT_LE(letters, host::KeyQueue::kCapacity);
    const std::size_t room = host::KeyQueue::kCapacity - letters;
    EXPECT_EQ(counted.size(), std::min(room, static_cast<std::size_t>(count_keys)));
    // The first keys of the count are kept, the later ones dropped.
    for (std::size_t i = 0; i < counted.size(); ++i) {
      EXPECT_EQ(counted[i], 128 + static_cast<int>(i % 100)) << i;
    }
    // Room again once read.
    host.OnKeyPress({'q', 16, 0});
    EXPECT_EQ(host.PollKey(), "q");
  }
}

}  // namespace
}  // namespace kestrelon::program
