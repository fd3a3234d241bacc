/*
 * Replaces the platform call behind FineTimer with a recorder, to check which requests the holds
 * cause and in what order. The hold count and the installed platform are shared by the whole
 * process, so each test starts with an empty record and removes the recorder afterwards.
 */
#include "host/fine_timer.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace kestrelon::host {
namespace {

std::vector<bool> g_calls;  // the platform's calls, in order
void RecordCall(bool fine) { g_calls.push_back(fine); }

struct FineTimerTest : ::testing::Test {
  void SetUp() override {
    g_calls.clear();
    FineTimer::SetPlatform(RecordCall);
  }
  void TearDown() override { FineTimer::SetPlatform(nullptr); }
};

TEST_F(FineTimerTest, RaisedByTheFirstHoldAndGivenBackByTheLast) {
  std::optional<FineTimer> outer(std::in_place);
  EXPECT_EQ(g_calls, std::vector<bool>{true});
  std::thread([] { const FineTimer inner; }).join();
  EXPECT_EQ(FineTimer::Holds(), 1);
  EXPECT_EQ(g_calls, std::vector<bool>{true}) << "a second hold asks nothing more";
  outer.reset();
  EXPECT_EQ(g_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(FineTimer::Holds(), 0);
}

TEST_F(FineTimerTest, AWayOutGivesItBackAndLaterHoldsChangeNothing) {
  const FineTimer hold;
  FineTimer::ReleaseForExit();
  EXPECT_EQ(g_calls, (std::vector<bool>{true, false}));
  { const FineTimer late; }
  EXPECT_EQ(g_calls, (std::vector<bool>{true, false}));
}

TEST_F(FineTimerTest, APlatformInstalledDuringAHoldRaisesAndItsRemovalGivesBack) {
  // Takes out the recorder from SetUp while nothing is held, which records no call. The hold below
  // is then only counted, and installing the recorder again must make up for it with one true.
  FineTimer::SetPlatform(nullptr);
  const FineTimer hold;
  FineTimer::SetPlatform(RecordCall);
  EXPECT_EQ(g_calls, std::vector<bool>{true});
  FineTimer::SetPlatform(nullptr);
  EXPECT_EQ(g_calls, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kestrelon::host
