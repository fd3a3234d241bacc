#include "host/final_restore_claim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kestrelon::host {
namespace {

using Ender = FinalRestoreClaim::Ender;

// The time a later caller spends waiting, counted by its sleeps.
thread_local int t_slept_ms = 0;
void CountingSleep(int ms) { t_slept_ms += ms; }

TEST(FinalRestoreClaimTest, TheFirstRunsItAndALaterOneWaitsUntilItIsDone) {
  FinalRestoreClaim claim;
  ASSERT_TRUE(claim.Take(Ender::kProgram, CountingSleep));
  claim.Done();
  t_slept_ms = 0;
  EXPECT_FALSE(claim.Take(Ender::kCrash, CountingSleep));
  EXPECT_EQ(t_slept_ms, 0) << "done already: nothing to wait for";
}

// A crash's restore that has not finished: an ending signal waits for it to be done, and then
// for the crash to end the process, within the bounds; it never ends the process itself first.
TEST(FinalRestoreClaimTest, ALaterCallerWaitsForACrashToBeDoneAndToEnd) {
  FinalRestoreClaim claim;
  ASSERT_TRUE(claim.Take(Ender::kCrash, CountingSleep));
  t_slept_ms = 0;
  EXPECT_FALSE(claim.Take(Ender::kSignal, CountingSleep));
  EXPECT_EQ(t_slept_ms, FinalRestoreClaim::kDoneWaitMs + FinalRestoreClaim::kCrashEndWaitMs);
}

TEST(FinalRestoreClaimTest, ALaterCallerEndsItsWaitWhenTheFirstIsDone) {
  FinalRestoreClaim claim;
  ASSERT_TRUE(claim.Take(Ender::kProgram, CountingSleep));
  std::thread later([&] {
    t_slept_ms = 0;
    EXPECT_FALSE(claim.Take(Ender::kSignal, [](int ms) {
      t_slept_ms += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }));
    EXPECT_LT(t_slept_ms, FinalRestoreClaim::kDoneWaitMs);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  claim.Done();
  later.join();
}

}  // namespace
}  // namespace kestrelon::host
