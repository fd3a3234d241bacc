#include "program/program_driver.h"

#include <optional>

#include "host/fine_timer.h"
#include "host/program_number.h"
#include "program/speed_estimate.h"

namespace kestrelon::program {

ProgramDriver::ProgramDriver(host::Host& host, screen::Console& console, sound::TunePlayer& player)
    : host_(host), console_(console), player_(player) {}

void ProgramDriver::Register() {
  host_.AddResetHook([this] { state_ = ProgramState{}; });
}

void ProgramDriver::Main() {
  // The counted seconds read a clock that a coarse system timer would step unevenly; the prompt
  // needs no fine timer.
  std::optional<host::FineTimer> fine_timer(std::in_place);
  // A poll after every step: a pending break key ends the program between two steps, never later.
  host_.CheckEvents();
  host_.StartProgram();
  host_.CheckEvents();
  console_.SetColors(15, 1);
  console_.ClearScreen();
  host_.CheckEvents();
  host_.ArmBreakKey([this] { OnBreakKey(); });
  host_.CheckEvents();
  LoadThresholds(state_);
  host_.CheckEvents();
  layout_.ShowTitle();
  host_.CheckEvents();
  state_.window.window_width = 40;
  state_.window.window_height = 3;
  state_.window.window_background = 4;
  opening_window_.DrawOpeningWindow();
  host_.CheckEvents();
  layout_.ShowWaitPanel();
  host_.CheckEvents();
  host_.ArmErrorHandler([this] { OnError(); });

  do {
    host_.CheckEvents();
    sampler_.WaitForSecondBoundary();
    sampler_.CountOneSecond();
    host_.CheckEvents();
    layout_.ShowProgress();
    host_.CheckEvents();
    state_.sample_number = host::StoreNumber(static_cast<double>(state_.sample_number) + 1);
    host_.CheckEvents();
    sampler_.StoreSample();
  } while (state_.sample_number != 3);

  host_.CheckEvents();
  AverageSamples(state_);
  layout_.ShowComplete();
  host_.CheckEvents();
  player_.PlayTune(kTune1);
  host_.CheckEvents();
  ClassifySpeed(state_);
  host_.CheckEvents();
  if (state_.speed_mhz == kTooFastMarker) {
    layout_.ShowTooFast();
  } else {
    layout_.ShowAssigning();
    host_.CheckEvents();
    player_.PlayTune(kTune2);
    host_.CheckEvents();
    layout_.ShowSpeed();
    host_.CheckEvents();
    player_.PlayTune(kTune3);
  }
  host_.CheckEvents();
  layout_.ShowPrompt();
  fine_timer.reset();  // what still sounds of the last tune holds its own

  // Sleeps while no key comes instead of spinning; a key typed ahead still answers at once
  // and a break-key press wakes it for the poll.
  do {
    host_.CheckEvents();
    state_.answer = host::Host::ToUpper(host_.PollKey());
    if (state_.answer.empty()) host_.WaitForKey();
  } while (state_.answer.empty());

  host_.CheckEvents();
  if (state_.answer == "R") host_.RestartProgram();
  host_.EndProgram();
}

void ProgramDriver::OnBreakKey() { host_.EndProgram(); }

void ProgramDriver::OnError() {
  layout_.ShowError();
  player_.Beep();
  host_.EndProgram();
}

}  // namespace kestrelon::program
