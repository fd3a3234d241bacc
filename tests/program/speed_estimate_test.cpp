/*
 * Checks the arithmetic that turns three pass counts into a MHz figure: loading the thresholds,
 * averaging the samples and classifying the average. The thresholds must be in the state before
 * ClassifySpeed runs, and the average is either set directly or computed by AverageSamples first.
 * Results are compared exactly, because the boundaries depend on single-precision values.
 */
#include "program/speed_estimate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrelon::program {
namespace {

// Starts from a new state each time, so no figure carries over from an earlier average.
float Classify(float average) {
  ProgramState state;
  LoadThresholds(state);
  state.average_count = average;
  ClassifySpeed(state);
  return state.speed_mhz;
}

TEST(SpeedEstimateTest, LoadsThresholdsInTableOrder) {
  ProgramState state;
  LoadThresholds(state);
  EXPECT_EQ(state.step_thresholds[0], 0);
  EXPECT_EQ(state.step_thresholds[1], 133);
  EXPECT_EQ(state.step_thresholds[2], 265.5);
  EXPECT_EQ(state.step_thresholds[16], 4248);
  // Lower than slot 16, so the table does not ascend to its end and cannot be treated as sorted.
  EXPECT_EQ(state.step_thresholds[17], 2394);
}

// Every boundary of the effective table, at it and just either side of it.
TEST(SpeedEstimateTest, EffectiveTableAtAndAroundEveryBoundary) {
  struct Range {
    float low;   // result holds above low ...
    float high;  // ... up to and including high
    float mhz;
  };
  // 8 MHz is left out because its range excludes both ends: 931 still gives 7 and 1064 gives 0.
  // The points below cover it.
  const Range ranges[] = {
      {83, 215.5, 1},   {215.5, 349, 2},  {349, 482, 3},    {482, 615, 4},
      {615, 748, 5},    {748, 881, 6},    {881, 931, 7},    {1064, 1280, 9},
      {1280, 1413, 10}, {1413, 1546, 11}, {1546, 1679, 12}, {1679, 1812, 13},
      {1812, 1945, 14}, {1945, 2084, 15}, {2084, 2344, 16}, {2344, 4000, 18},
  };
  for (const Range& r : ranges) {
    EXPECT_EQ(Classify(std::nextafter(r.low, 1e9F)), r.mhz) << "just above " << r.low;
    EXPECT_EQ(Classify(r.high), r.mhz) << "at " << r.high;
    EXPECT_NE(Classify(std::nextafter(r.high, 1e9F)), r.mhz) << "just above " << r.high;
  }
  struct Point {
    float average;
    float mhz;
  };
  const Point points[] = {
      {0, 0},        {83, 0},         {931, 7},        {931.0001F, 8}, {1063.999F, 8}, {1064, 0},
      {4000, 18},    {4000.001F, 32}, {4399.999F, 32}, {4400, 0},      {4450, 0},      {4500, 0},
      {4500.5, 100}, {16777216, 100}, {2500, 18},      {4001, 32},
  };
  for (const Point& p : points) EXPECT_EQ(Classify(p.average), p.mhz) << p.average;
}

TEST(SpeedEstimateTest, NeverGivesTheFiguresThatHaveNoRule) {
  // A quarter is exact in binary, so the steps land precisely on boundaries such as 215.5.
  for (float a = 0; a < 5000; a += 0.25F) {
    const float mhz = Classify(a);
    EXPECT_FALSE(mhz == 17 || (mhz >= 19 && mhz <= 31)) << a;
  }
}

TEST(SpeedEstimateTest, AveragesTheThreeSamples) {
  struct Case {
    float s1, s2, s3;
    float average;
    float mhz;
  };
  const Case cases[] = {
      {900, 950, 1000, 950, 8},
      {1064, 1064, 1064, 1064, 0},
      {16777216, 16777216, 16777216, 16777216, 100},
      {1000, 1100, 1200, 1100, 9},
      {1, 1, 2, 4.0F / 3.0F, 0},
  };
  for (const Case& c : cases) {
    ProgramState state;
    LoadThresholds(state);
    // Samples use slots 1 to 3; slot 0 stays zero.
    state.samples = {0, c.s1, c.s2, c.s3};
    state.sample_number = 3;
    AverageSamples(state);
    ClassifySpeed(state);
    EXPECT_EQ(state.average_count, c.average);
    EXPECT_EQ(state.speed_mhz, c.mhz);
  }
}

TEST(SpeedEstimateTest, SumIsStoredAsFloatAfterEachAddition) {
  ProgramState state;
  // 16777216 + 1 is lost in 32 bits; kept in double it would survive into the mean.
  state.samples = {0, 16777216, 1, 1};
  state.sample_number = 3;
  AverageSamples(state);
  // The float sum stays 16777216 and gives 5592405.5 after rounding; a double sum of 16777218
  // would give 5592406.
  EXPECT_EQ(state.average_count, static_cast<float>(16777216.0 / 3));
}

}  // namespace
}  // namespace kestrelon::program
