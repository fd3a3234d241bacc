/*
 * Turns terminal bytes into key events, holding an unfinished sequence until more bytes or a
 * deadline settle it. Feed and Advance both end in Conclude, which hands the decoded results to
 * the caller and clears them.
 */
#include "host/terminal_input.h"

namespace kestrelon::host {

std::string_view TerminalInput::StartKittyDetection() {
  kitty_ = Kitty::kDetecting;
  return kKittyQuery;
}

void TerminalInput::Feed(std::span<const std::uint8_t> bytes, Time now, InputEvents& out) {
  decoder_.Feed(bytes, decoded_);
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

void TerminalInput::Conclude(InputEvents& out) {
  // Leaving kDetecting here keeps a later flags reply from pushing a second time.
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
