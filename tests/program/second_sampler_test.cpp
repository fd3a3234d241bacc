#include "program/second_sampler.h"

#include <gtest/gtest.h>

#include "support/test_host.h"

namespace kestrelon::program {
namespace {

using host::WallTime;
using testing::FunctionClock;

// A host whose clock is a function of the read count, and a sampler on it.
struct SamplerFixture {
  explicit SamplerFixture(std::function<WallTime(std::size_t)> reading)
      : clock(std::move(reading)) {}
  FunctionClock clock;
  testing::FakeKeyboard keyboard;
  testing::FakeProcess process;
  host::Host host{clock, keyboard, process};
  ProgramState state;
  SecondSampler sampler{host, state};
};

// Second s of 12:00 for reads [start_of(s), start_of(s + 1)).
WallTime At(int second, int hundredths = 0) { return {12, 0, second, hundredths}; }

TEST(SecondSamplerTest, CountCoversOneWholeSecondFromBoundaryToBoundary) {
  // Reads 0-9 show 12:00:00 (rounded from .10), reads 10-109 12:00:01, then 12:00:02.
  SamplerFixture f([](std::size_t read) {
    if (read < 10) return At(0, 10);
    if (read < 110) return At(0, 60);  // rounds up to 12:00:01
    return At(2, 0);
  });
  f.sampler.WaitForSecondBoundary();
  EXPECT_EQ(f.clock.reads(), 11u);  // entry read plus one per pass until the change
  f.sampler.CountOneSecond();
  // Read 11 is the count's reference; reads 12..109 are the 98 passes that stayed the same.
  EXPECT_EQ(f.state.loop_count, 98);
  EXPECT_EQ(f.state.reference_time.view(), "12:00:01");
}

TEST(SecondSamplerTest, WaitConsumesTypedKeysAndCountLeavesThemQueued) {
  SamplerFixture f([](std::size_t read) { return read < 3 ? At(5) : read < 8 ? At(6) : At(7); });
  f.host.StartProgram();
  f.host.OnKeyPress({'a', 30, 0});
  f.host.OnKeyPress({'b', 48, 0});
  f.sampler.WaitForSecondBoundary();
  EXPECT_EQ(f.state.discarded_key, "");  // both keys read and lost, the last read found none
  f.host.OnKeyPress({'c', 46, 0});
  f.sampler.CountOneSecond();
  EXPECT_EQ(f.host.PollKey(), "c");
}

TEST(SecondSamplerTest, CounterStopsGrowingAtTheSinglePrecisionCeiling) {
  constexpr std::size_t kPasses = 16'777'216 + 1000;
  SamplerFixture f([](std::size_t read) { return read <= kPasses ? At(1) : At(2); });
  f.sampler.CountOneSecond();
  EXPECT_EQ(f.state.loop_count, 16'777'216.0F);
}

TEST(SecondSamplerTest, CountEndsAtTheFirstChangeOfTheTextWhateverItsSizeOrDirection) {
  struct Case {
    WallTime after;  // the reading from read 50 on; reads 0-49 show 12:00:00
    float count;
  };
  const Case cases[] = {
      {{11, 59, 0, 0}, 49},  // set back a minute
      {{23, 0, 0, 0}, 49},   // set forward hours
      {{12, 0, 0, 49}, -1},  // the clock moved but the text did not: the count goes on
  };
  for (const Case& c : cases) {
    SamplerFixture f([c](std::size_t read) {
      if (read < 50) return At(0, 10);
      if (read < 80 || c.count >= 0) return c.after;
      return At(1);
    });
    f.sampler.CountOneSecond();
    EXPECT_EQ(f.state.loop_count, c.count >= 0 ? c.count : 79) << c.after.hour;
  }
}

TEST(SecondSamplerTest, StoreSampleMovesTheCountToItsSlot) {
  SamplerFixture f([](std::size_t) { return At(0); });
  for (int k = 1; k <= 3; ++k) {
    f.state.loop_count = static_cast<float>(1000 * k);
    f.state.sample_number = static_cast<float>(k);
    f.sampler.StoreSample();
    EXPECT_EQ(f.state.samples[static_cast<std::size_t>(k)], 1000.0F * k);
    EXPECT_EQ(f.state.loop_count, 0);
  }
  EXPECT_EQ(f.state.samples[0], 0);
}

TEST(SecondSamplerTest, BreakKeyDuringCountEndsAtTheNextPollWithoutStoring) {
  SamplerFixture f([](std::size_t read) { return read < 1000 ? At(3) : At(4); });
  f.host.StartProgram();
  bool ended = false;
  f.host.ArmBreakKey([&] {
    ended = true;
    f.host.EndProgram();
  });
  f.host.OnKeyPress({3, 46, 4});
  EXPECT_THROW(f.sampler.CountOneSecond(), testing::ProcessExited);
  EXPECT_TRUE(ended);
  EXPECT_EQ(f.state.loop_count, 0);
  EXPECT_EQ(f.clock.reads(), 0u);  // the first poll, before any reading, ended it
}

}  // namespace
}  // namespace kestrelon::program
