#pragma once

#include "program/program_state.h"

namespace kestrelon::program {

// The figure ClassifySpeed gives for "greater than 32 MHz".
inline constexpr float kTooFastMarker = 100;

// Loads the 17 calibration thresholds, T1 first.
void LoadThresholds(ProgramState& state);

// average_count = mean of samples[1..sample_number], summed one 32-bit store at a time.
void AverageSamples(ProgramState& state);

// speed_mhz from average_count through the ordered range rules; the last rule that holds wins,
// and 0 stays when none does.
void ClassifySpeed(ProgramState& state);

}  // namespace kestrelon::program
