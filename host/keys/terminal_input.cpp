#include "host/keys/terminal_input.h"

#include <optional>

namespace kestrelon::host {

std::string_view TerminalInput::StartKittyDetection() {
  kitty_ = Kitty::kDetecting;
  return kKittyQuery;
}

void TerminalInput::Feed(std::span<const std::uint8_t> bytes, Time now, InputEvents& out) {
  decoder_.Feed(bytes, decoded_);
  if (console_ != nullptr) TakeConsoleState();
  deadline_.reset();
  if (decoder_.HasPartial()) {
    deadline_ = now + (decoder_.HasPartialReply() ? kReplyTimeout : kEscTimeout);
  }
  Conclude(out);
}

void TerminalInput::Advance(Time now, InputEvents& out) {
  if (!deadline_ || now < *deadline_) return;
  deadline_.reset();
  decoder_.Timeout(decoded_);
  Conclude(out);
}

// Once per read at most: every key of one read came at the same moment.
void TerminalInput::TakeConsoleState() {
  std::optional<VirtualConsoleState> state;
  for (KeyPress& key : decoded_.keys) {
    if (key != kConsoleCtrlC) continue;
    if (!state) state = console_->State();
    key = WithConsoleState(key, *state);
  }
}

void TerminalInput::Conclude(InputEvents& out) {
  if (kitty_ == Kitty::kDetecting && decoded_.kitty_flags_first) {
    out.send += kKittyPush;
    out.kitty_flags_pushed = true;
    kitty_ = Kitty::kDone;
  }
  if (decoded_.device_attributes_reply) kitty_ = Kitty::kDone;
  out.keys.insert(out.keys.end(), decoded_.keys.begin(), decoded_.keys.end());
  decoded_.Clear();
}

}  // namespace kestrelon::host
