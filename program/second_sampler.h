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

 private:
  host::Host& host_;
  ProgramState& state_;
};

}  // namespace kestrelon::program
