#pragma once

#include "host/host.h"
#include "program/program_state.h"
#include "program/second_sampler.h"
#include "program/tunes.h"
#include "screen/console.h"
#include "screen/opening_window.h"
#include "screen/screen_layout.h"
#include "sound/tune_player.h"

namespace kestrelon::program {

// The program: one straight sequence from the first screen to the prompt, with its break-key
// and error handlers. It owns the program state.
class ProgramDriver {
 public:
  ProgramDriver(host::Host& host, screen::Console& console, sound::TunePlayer& player);

  // Registers the state's reset with the host; call once, before host.Run.
  void Register();
  // The entry point, run by host.Run; ends through EndProgram or RestartProgram.
  void Main();
  void OnBreakKey();
  void OnError();

  const ProgramState& state() const { return state_; }

 private:
  host::Host& host_;
  screen::Console& console_;
  sound::TunePlayer& player_;
  ProgramState state_;
  SecondSampler sampler_{host_, state_};
  screen::OpeningWindow opening_window_{host_, console_, state_.window};
  screen::ScreenLayout layout_{host_,         console_,        opening_window_,
                               state_.window, state_.progress, state_.speed_mhz};
};

}  // namespace kestrelon::program
