#include "program/speed_estimate.h"

#include <array>

#include "host/program_number.h"

namespace kestrelon::program {

namespace {

// Close to 133 passes a second per MHz for 1-8, 10-16, 32 and 18 MHz, in that order: T16 is
// the 32 MHz point and stands before T17, the 18 MHz point.
constexpr std::array<float, 17> kStepThresholds = {
    133, 265.5, 399, 532, 665, 798, 931, 1064, 1330, 1463, 1596, 1729, 1862, 1995, 2124, 4248, 2394,
};

// One range rule: low < a < high. A bound is a threshold plus an offset, or (entry 0) the
// offset alone; a missing upper bound is open.
struct Rule {
  int low_entry;
  float low_offset;
  int high_entry;  // -1: no upper bound
  float high_value;
  float mhz;
};

constexpr Rule kRules[] = {
    {1, -50, 2, 0, 1},
    {2, -50, 3, 0, 2},
    {3, -50, 4, 0, 3},
    {4, -50, 5, 0, 4},
    {5, -50, 6, 0, 5},
    {6, -50, 7, 0, 6},
    {7, -50, 8, 0, 7},
    {7, 0, 8, 0, 8},
    {8, 0, 9, 0, 9},
    {9, -50, 10, 0, 10},
    {10, -50, 11, 0, 11},
    {11, -50, 12, 0, 12},
    {12, -50, 13, 0, 13},
    {13, -50, 14, 0, 14},
    {14, -50, 15, 0, 15},
    {15, -40, 17, 0, 16},
    {17, -50, 16, 0, 18},
    {0, 4000, 0, 4400, 32},
    {0, 4500, -1, 0, kTooFastMarker},
};

double Bound(const ProgramState& state, int entry, float value) {
  if (entry == 0) return value;
  return static_cast<double>(state.step_thresholds[entry]) + static_cast<double>(value);
}

}  // namespace

void LoadThresholds(ProgramState& state) {
  for (std::size_t k = 0; k < kStepThresholds.size(); ++k) {
    state.step_thresholds[k + 1] = kStepThresholds[k];
  }
}

void AverageSamples(ProgramState& state) {
  // sample_number is 3 here; samples has entries 0 to 3, so the index stays inside it.
  const float limit = state.sample_number;
  for (float i = 1; i <= limit; i = host::StoreNumber(static_cast<double>(i) + 1)) {
    const float sample = state.samples[static_cast<std::size_t>(host::RoundToInt(i))];
    state.average_count =
        host::StoreNumber(static_cast<double>(state.average_count) + static_cast<double>(sample));
  }
  state.average_count = host::StoreNumber(static_cast<double>(state.average_count) /
                                          static_cast<double>(state.sample_number));
}

void ClassifySpeed(ProgramState& state) {
  const double a = state.average_count;
  for (const Rule& rule : kRules) {
    const bool above = Bound(state, rule.low_entry, rule.low_offset) < a;
    const bool below = rule.high_entry < 0 || a < Bound(state, rule.high_entry, rule.high_value);
    if (above && below) state.speed_mhz = rule.mhz;
  }
}

}  // namespace kestrelon::program
