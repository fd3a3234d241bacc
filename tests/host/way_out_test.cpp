#include "host/way_out.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrelon::host {
namespace {

using Ender = WayOut::Ender;

// Fake primitives: every step of the platform as a line in a log.
struct Fake {
  FinalRestoreClaim::Thread thread = 1;
  long now_ms = 1000;
  int slept_ms = 0;
  bool foreground = true;
  bool writes_go = true;
  bool kitty = false;
  std::vector<std::string> log;
  std::function<void()> inside_write;  // run once, inside the next write
  WayOut* way_out = nullptr;           // the one under test, for inside_write
  bool inner_ran = false;              // what a FinalRestore inside_write returned
  std::string held_error;              // what came on the error output while it was held
};
Fake g_fake;

constexpr std::string_view kPop = "<pop>";

const WayOut::Platform kFakePlatform = {
    .this_thread = [] { return g_fake.thread; },
    .sleep_ms = [](int ms) { g_fake.slept_ms += ms; },
    .now_ms = [] { return g_fake.now_ms; },
    .wake_waits = [] { g_fake.log.emplace_back("wake"); },
    .close_writers = [](Ender) { g_fake.log.emplace_back("close writers"); },
    .stop_writer = [](Ender) { g_fake.log.emplace_back("stop writer"); },
    .may_restore = [] { return g_fake.foreground; },
    .write =
        [](std::string_view bytes) {
          g_fake.log.push_back("write " + std::string(bytes));
          if (g_fake.inside_write) std::exchange(g_fake.inside_write, nullptr)();
          return g_fake.writes_go;
        },
    .mode_bytes = [] { return std::exchange(g_fake.kitty, false) ? kPop : std::string_view{}; },
    .leave_cursor = [] { g_fake.log.emplace_back("cursor"); },
    .give_modes_back = [] { g_fake.log.emplace_back("modes"); },
    .give_error_output_back =
        [] {
          g_fake.log.emplace_back("error output");
          return std::string_view{g_fake.held_error};
        },
};

class WayOutTest : public ::testing::Test {
 protected:
  WayOutTest() {
    g_fake = Fake{};
    g_fake.way_out = &way_out_;
    way_out_.Arm();
    way_out_.Restores().Add("<show>");
    way_out_.Restores().SetFirst("<row>");
  }
  using Log = std::vector<std::string>;

  WayOut way_out_{kFakePlatform};
};

TEST_F(WayOutTest, TheStatesGoOneWayAndWakeTheWaitsOnce) {
  EXPECT_EQ(way_out_.state(), WayOut::State::kRunning);
  EXPECT_TRUE(way_out_.BeginLeaving());
  EXPECT_FALSE(way_out_.BeginLeaving());
  EXPECT_TRUE(way_out_.Leaving());
  EXPECT_FALSE(way_out_.Closed());
  way_out_.Close();
  EXPECT_TRUE(way_out_.Closed());
  EXPECT_FALSE(way_out_.BeginLeaving()) << "closed stays closed";
  EXPECT_EQ(g_fake.log, Log{"wake"});

  way_out_.Arm();
  way_out_.Close();  // straight from running: leaving begins with it
  EXPECT_TRUE(way_out_.Closed());
  EXPECT_EQ(g_fake.log, (Log{"wake", "wake"}));
}

// Counted from the first write that found the output full since it last took something.
TEST_F(WayOutTest, ThePatienceRunsOutOnlyWhileTheOutputTakesNothing) {
  way_out_.OutputFull();
  g_fake.now_ms += 100;
  way_out_.OutputFull();  // still full: the count goes on
  EXPECT_EQ(way_out_.PatienceLeftMs(), WayOut::kPatienceMs - 100);
  g_fake.now_ms += 100;
  way_out_.OutputTook();
  EXPECT_EQ(way_out_.PatienceLeftMs(), WayOut::kPatienceMs) << "it took: counted anew";
  g_fake.now_ms += WayOut::kPatienceMs;
  EXPECT_EQ(way_out_.PatienceLeftMs(), 0);
  EXPECT_TRUE(way_out_.Stalled());
  g_fake.now_ms += 1;
  EXPECT_EQ(way_out_.PatienceLeftMs(), 0) << "stalled: nothing waits again";
  way_out_.OutputTook();
  EXPECT_FALSE(way_out_.Stalled());
}

struct OrderCase {
  const char* name;
  Ender ender;
  bool cut;
  bool kitty;
  bool foreground;
  bool writes_go;
  std::vector<std::string> log;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class FinalRestoreOrderTest : public WayOutTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FinalRestoreOrderTest, RunsItsStepsInOrderOnce) {
  const OrderCase& c = GetParam();
  g_fake.kitty = c.kitty;
  g_fake.foreground = c.foreground;
  g_fake.writes_go = c.writes_go;
  if (c.cut) way_out_.MarkCut();
  EXPECT_TRUE(way_out_.FinalRestore(c.ender));
  EXPECT_TRUE(way_out_.Closed());
  EXPECT_EQ(g_fake.log, c.log);
  g_fake.log.clear();
  g_fake.thread = 2;
  EXPECT_FALSE(way_out_.FinalRestore(Ender::kSignal));
  EXPECT_EQ(g_fake.log, Log{}) << "once for the process";
  // Done: nothing to wait for, but after a crash its end.
  EXPECT_EQ(g_fake.slept_ms, c.ender == Ender::kCrash ? FinalRestoreClaim::kCrashEndWaitMs : 0);
}

const std::vector<std::string> kSteps = {"wake", "close writers", "stop writer"};
// The steps between, then the error output given back, always last.
std::vector<std::string> Then(std::vector<std::string> more) {
  std::vector<std::string> log = kSteps;
  log.insert(log.end(), more.begin(), more.end());
  log.emplace_back("error output");
  return log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalRestoreOrderTest,
    ::testing::Values(
        OrderCase{"NormalEnd", Ender::kOrdinary, false, true, true, true,
                  Then({"write <row><show>", "write <pop>", "cursor", "modes"})},
        OrderCase{"NormalEndAfterACut", Ender::kOrdinary, true, false, true, true,
                  Then({"write \x18", "write <row><show>", "cursor", "modes"})},
        OrderCase{"Signal", Ender::kSignal, false, true, true, true,
                  Then({"write \x18", "write <row><show>", "write <pop>", "cursor", "modes"})},
        OrderCase{"Crash", Ender::kCrash, false, false, true, true,
                  Then({"write \x18", "write <row><show>", "cursor", "modes"})},
        OrderCase{"OutputStalled", Ender::kSignal, false, true, true, false,
                  Then({"write \x18", "cursor", "modes"})},
        OrderCase{"InTheBackground", Ender::kSignal, false, true, false, true, Then({"modes"})}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

// What came on the error output while it was held follows the whole restore, and only where the
// restore may write.
TEST_F(WayOutTest, TheHeldErrorOutputIsWrittenLastInTheForegroundAlone) {
  g_fake.held_error = "\r\nplugin: no server\r\n";
  EXPECT_TRUE(way_out_.FinalRestore(Ender::kSignal));
  ASSERT_GE(g_fake.log.size(), 3u);
  EXPECT_EQ(g_fake.log[g_fake.log.size() - 3], "modes");
  EXPECT_EQ(g_fake.log.back(), "write " + g_fake.held_error);

  way_out_.Arm();
  g_fake.log.clear();
  g_fake.foreground = false;
  EXPECT_TRUE(way_out_.FinalRestore(Ender::kSignal));
  EXPECT_EQ(g_fake.log, (Log{"wake", "close writers", "stop writer", "modes", "error output"}));
}

// A signal on the thread that runs the restore, inside it: it does not wait for itself, gives
// the modes back at once, and the restore it interrupted goes on to its end.
TEST_F(WayOutTest, ASignalInsideItsOwnThreadsRestoreDoesNotWaitForIt) {
  g_fake.inner_ran = true;
  g_fake.inside_write = [] { g_fake.inner_ran = g_fake.way_out->FinalRestore(Ender::kCrash); };
  EXPECT_TRUE(way_out_.FinalRestore(Ender::kOrdinary));
  EXPECT_FALSE(g_fake.inner_ran);
  EXPECT_EQ(g_fake.slept_ms, 0);
  EXPECT_EQ(g_fake.log, Then({"write <row><show>", "modes", "cursor", "modes"}));
}

// A crash on another thread while the restore runs: it waits for the restore, and the one that
// ran it waits for the crash to end the process instead of ending it first.
TEST_F(WayOutTest, ACrashMeanwhileOnAnotherThreadEndsTheProcess) {
  g_fake.inner_ran = true;
  g_fake.inside_write = [] {
    g_fake.thread = 2;
    g_fake.inner_ran = g_fake.way_out->FinalRestore(Ender::kCrash);
    g_fake.thread = 1;
  };
  EXPECT_TRUE(way_out_.FinalRestore(Ender::kSignal));
  EXPECT_FALSE(g_fake.inner_ran);
  // The crash's wait for a restore that cannot finish meanwhile (this fake has one thread), then
  // the first one's wait for the crash's end.
  EXPECT_EQ(g_fake.slept_ms, FinalRestoreClaim::kDoneWaitMs + FinalRestoreClaim::kCrashEndWaitMs);
}

TEST_F(WayOutTest, NothingOnceDisarmed) {
  way_out_.Disarm();
  EXPECT_FALSE(way_out_.FinalRestore(Ender::kCrash));
  EXPECT_EQ(g_fake.log, Log{});
}

}  // namespace
}  // namespace kestrelon::host
