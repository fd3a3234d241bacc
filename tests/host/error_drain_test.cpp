#include "host/error_drain.h"

#include <gtest/gtest.h>

namespace kestrelon::host {
namespace {

int g_slept = 0;
ErrorDrain* g_leaving_at_third_sleep = nullptr;  // a drain inside that leaves during that sleep

void CountingSleep(int ms) {
  g_slept += ms;
  if (g_slept == 3 && g_leaving_at_third_sleep != nullptr) g_leaving_at_third_sleep->Leave();
}

class ErrorDrainTest : public ::testing::Test {
 protected:
  ErrorDrainTest() {
    g_slept = 0;
    g_leaving_at_third_sleep = nullptr;
    drain_.Begin();
  }
  ErrorDrain drain_;
};

TEST_F(ErrorDrainTest, TheClaimIsReleasedOnce) {
  EXPECT_FALSE(drain_.Release()) << "nothing held yet";
  drain_.Hold();
  EXPECT_TRUE(drain_.Release());
  EXPECT_FALSE(drain_.Release());
}

// Once stopped, no drain enters, and what it appended before is the give-back's.
TEST_F(ErrorDrainTest, AStopKeepsTheDrainOutAndHandsOverTheTail) {
  ASSERT_TRUE(drain_.Enter());
  drain_.tail().Append("plugin: no server\n");
  drain_.Leave();
  EXPECT_TRUE(drain_.Stop(CountingSleep, 100));
  EXPECT_EQ(g_slept, 0) << "no drain inside: no wait";
  EXPECT_FALSE(drain_.Enter());
  EXPECT_EQ(drain_.Lines(), "\nplugin: no server\n");
  drain_.Begin();
  EXPECT_TRUE(drain_.Enter()) << "a new capture lets it in again";
}

// A drain inside is waited for until it leaves (here at the third sleep), and no longer than the
// limit when it never does.
TEST_F(ErrorDrainTest, AStopWaitsForTheDrainInsideBounded) {
  ASSERT_TRUE(drain_.Enter());
  g_leaving_at_third_sleep = &drain_;
  EXPECT_TRUE(drain_.Stop(CountingSleep, 100));
  EXPECT_EQ(g_slept, 3);

  drain_.Begin();
  g_slept = 0;
  g_leaving_at_third_sleep = nullptr;
  ASSERT_TRUE(drain_.Enter());
  EXPECT_FALSE(drain_.Stop(CountingSleep, 100)) << "a drain that crashed never leaves";
  EXPECT_EQ(g_slept, 100);
}

}  // namespace
}  // namespace kestrelon::host
