#pragma once

#include "host/host.h"
#include "program/program_state.h"

namespace kestrelon::program {

// The measuring instrument: counts passes of one fixed polling loop while the clock second
// stays the same. Each pass is the workload being measured, so it does exactly three polls,
// one fresh time text, one whole-text comparison and one single-precision addition.
class SecondSampler {
 public:
  SecondSampler(host::Host& host, ProgramState& state) : host_(host), state_(state) {}

  // Returns as soon as the time text differs from the one read on entry; keys typed meanwhile
  // are consumed into discarded_key.
  void WaitForSecondBoundary();
  // Counts passes until the time text changes; the count is left in loop_count.
  void CountOneSecond();
  // samples[sample_number] = loop_count; loop_count = 0.
  void StoreSample();

  // One pass of the counting loop; false, before counting, once the time text has changed.
  bool CountingPass() {
    host_.CheckEvents();
    if (host_.TimeText() != state_.reference_time) return false;
    host_.CheckEvents();
    // A float add: from 16,777,216 on, adding 1 no longer changes the count.
    state_.loop_count = state_.loop_count + 1.0F;
    host_.CheckEvents();
    return true;
  }

 private:
  host::Host& host_;
  ProgramState& state_;
};

}  // namespace kestrelon::program
