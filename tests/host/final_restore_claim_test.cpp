#include "host/final_restore_claim.h"

#include <gtest/gtest.h>

namespace kestrelon::host {
namespace {

using Ender = FinalRestoreClaim::Ender;
using Turn = FinalRestoreClaim::Turn;

constexpr FinalRestoreClaim::Thread kFirstThread = 0x1000;
constexpr FinalRestoreClaim::Thread kOtherThread = 0x2000;

// The later caller's sleeps, counted; the first caller finishes at a known sleep.
int g_sleeps = 0;
int g_finish_at_sleep = -1;  // -1: never
FinalRestoreClaim* g_first = nullptr;

void CountingSleep(int ms) {
  EXPECT_EQ(ms, FinalRestoreClaim::kStepMs);
  ++g_sleeps;
  if (g_sleeps == g_finish_at_sleep) g_first->Done();
}

class FinalRestoreClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps = 0;
    g_finish_at_sleep = -1;
    g_first = &claim_;
  }
  static int SleptMs() { return g_sleeps * FinalRestoreClaim::kStepMs; }

  FinalRestoreClaim claim_;
};

TEST_F(FinalRestoreClaimTest, TheFirstRunsItAndALaterOneWaitsUntilItIsDone) {
  ASSERT_EQ(claim_.Take(Ender::kOrdinary, kFirstThread, CountingSleep), Turn::kFirst);
  claim_.Done();
  EXPECT_EQ(claim_.Take(Ender::kCrash, kOtherThread, CountingSleep), Turn::kWaited);
  EXPECT_EQ(g_sleeps, 0) << "done already: nothing to wait for";
}

// A crash's restore that has not finished: an ending signal waits for it to be done, and then
// for the crash to end the process, within the bounds; it never ends the process itself first.
TEST_F(FinalRestoreClaimTest, ALaterCallerWaitsForACrashToBeDoneAndToEnd) {
  ASSERT_EQ(claim_.Take(Ender::kCrash, kFirstThread, CountingSleep), Turn::kFirst);
  EXPECT_EQ(claim_.Take(Ender::kSignal, kOtherThread, CountingSleep), Turn::kWaited);
  EXPECT_EQ(SleptMs(), FinalRestoreClaim::kDoneWaitMs + FinalRestoreClaim::kCrashEndWaitMs);
}

// The first finishes during the later caller's third sleep: the wait ends right after it.
TEST_F(FinalRestoreClaimTest, ALaterCallerEndsItsWaitWhenTheFirstIsDone) {
  ASSERT_EQ(claim_.Take(Ender::kOrdinary, kFirstThread, CountingSleep), Turn::kFirst);
  g_finish_at_sleep = 3;
  EXPECT_EQ(claim_.Take(Ender::kSignal, kOtherThread, CountingSleep), Turn::kWaited);
  EXPECT_EQ(g_sleeps, 3);
}

// A handler on the thread that runs the restore (a signal or a crash inside it) cannot wait for
// it: the restore goes on only once the handler returns.
TEST_F(FinalRestoreClaimTest, ACallerOnTheClaimingThreadNeverWaitsForItself) {
  for (const Ender first : {Ender::kOrdinary, Ender::kSignal, Ender::kCrash}) {
    for (const bool done : {false, true}) {
      SCOPED_TRACE(static_cast<int>(first) * 2 + (done ? 1 : 0));
      claim_.Reset();
      g_sleeps = 0;
      ASSERT_EQ(claim_.Take(first, kFirstThread, CountingSleep), Turn::kFirst);
      if (done) claim_.Done();
      EXPECT_EQ(claim_.Take(Ender::kCrash, kFirstThread, CountingSleep), Turn::kOwnHeld);
      EXPECT_EQ(g_sleeps, 0);
      EXPECT_FALSE(claim_.CrashWaiting()) << "it ends by its own signal without the first";
    }
  }
}

// A crash that finds another's restore under way ends the process by its own signal once that
// restore is done; the one that ran it waits for that instead of ending first. Without a crash
// it does not wait.
TEST_F(FinalRestoreClaimTest, TheFirstWaitsForACrashThatCameMeanwhileToEnd) {
  struct Case {
    Ender later;
    bool waits;
  };
  for (const Case c : {Case{Ender::kCrash, true}, Case{Ender::kSignal, false}}) {
    SCOPED_TRACE(static_cast<int>(c.later));
    claim_.Reset();
    ASSERT_EQ(claim_.Take(Ender::kSignal, kFirstThread, CountingSleep), Turn::kFirst);
    g_sleeps = 0;
    g_finish_at_sleep = 1;
    EXPECT_EQ(claim_.Take(c.later, kOtherThread, CountingSleep), Turn::kWaited);
    EXPECT_EQ(g_sleeps, 1);
    g_sleeps = 0;
    g_finish_at_sleep = -1;
    claim_.AwaitCrashEnd(CountingSleep);
    EXPECT_EQ(SleptMs(), c.waits ? FinalRestoreClaim::kCrashEndWaitMs : 0);
  }
}

}  // namespace
}  // namespace kestrelon::host
