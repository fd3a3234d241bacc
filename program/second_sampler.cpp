/*
 * Measures one second by polling the time text: wait for it to change, count passes until it
 * changes again, then store the count. Starting right after a change makes the count cover a whole
 * second.
 */
#include "program/second_sampler.h"

#include "host/program_number.h"

namespace kestrelon::program {

void SecondSampler::WaitForSecondBoundary() {
  host_.CheckEvents();
  state_.reference_time = host_.TimeText();
  do {
    host_.CheckEvents();
    state_.discarded_key = host_.PollKey();
    host_.CheckEvents();
  } while (host_.TimeText() == state_.reference_time);
}

void SecondSampler::CountOneSecond() {
  host_.CheckEvents();
  state_.reference_time = host_.TimeText();
  while (CountingPass()) {
  }
}

void SecondSampler::StoreSample() {
  // sample_number is 1 to 3 here, inside samples.
  const int index = host::RoundToInt(state_.sample_number);
  state_.samples[static_cast<std::size_t>(index)] = state_.loop_count;
  // CountingPass only adds, so the next count relies on this zero.
  state_.loop_count = 0;
}

}  // namespace kestrelon::program
