#pragma once

#include <array>
#include <string>

#include "host/time_text.h"
#include "screen/screen_state.h"

namespace kestrelon::program {

// Every program variable. Zero and empty at the first step of Main, at process start and
// after every restart. Numbers are 32-bit floats; sums are formed in double and stored.
struct ProgramState {
  // Calibration table T1..T17, loaded at start-up; index 0 is unused.
  std::array<float, 18> step_thresholds{};

  // Sampler.
  host::TimeOfDay reference_time{};  // time text remembered at the start of a wait or count
  std::string discarded_key;         // last key read while waiting for a second boundary
  float loop_count = 0;              // passes of the counting loop in the current second
  float sample_number = 0;           // samples completed so far
  std::array<float, 4> samples{};    // one-second counts; entries 1 to 3 are used

  // Estimate.
  float average_count = 0;  // mean of the samples
  float speed_mhz = 0;      // the figure; 100 stands for "greater than 32 MHz"

  screen::WindowState window;      // W, H, B and L of the next opening window
  screen::ProgressState progress;  // progress display

  std::string answer;  // key text read at the final prompt, upper-cased
};

}  // namespace kestrelon::program
