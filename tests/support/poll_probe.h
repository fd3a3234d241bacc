#pragma once

#include <functional>
#include <utility>

#include "host/host.h"
#include "host/key_press.h"

namespace kestrelon::testing {

// Watches every poll point of the code under test: the break key is armed with a handler that
// counts, calls back and makes the break key pending again, so it runs at each CheckEvents.
// The callback ends the run with host.EndProgram() when it has seen enough.
class PollProbe {
 public:
  using Callback = std::function<void(int poll)>;  // poll counts from 1

  PollProbe(host::Host& host, Callback on_poll) : host_(host), on_poll_(std::move(on_poll)) {
    host_.ArmBreakKey([this] {
      ++polls_;
      on_poll_(polls_);
      Press();
    });
    Press();
  }

  // Disarms the break key and lets the last press run into no handler.
  ~PollProbe() {
    host_.ArmBreakKey(nullptr);
    host_.CheckEvents();
  }
  PollProbe(const PollProbe&) = delete;
  PollProbe& operator=(const PollProbe&) = delete;

  int polls() const { return polls_; }

  // Ctrl+C as the keyboard watcher reports it.
  static constexpr host::KeyPress kCtrlC{3, 46, host::shift_bits::kCtrl};

 private:
  void Press() { host_.OnKeyPress(kCtrlC); }

  host::Host& host_;
  Callback on_poll_;
  int polls_ = 0;
};

}  // namespace kestrelon::testing
