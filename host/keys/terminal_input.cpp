/*
 * Runs each read through the decoder into a shared buffer, then draws conclusions from it: replies
 * move the kitty and probe states on, keys go to the caller. Feed and Advance both end in
 * Conclude, which empties that buffer, so nothing decoded carries over to the next call. A
 * deadline exists only while the decoder holds a partial sequence.
 */
#include "host/keys/terminal_input.h"

#include <algorithm>
#include <optional>

namespace kestrelon::host {

std::string_view TerminalInput::StartKittyDetection(Time now) {
  kitty_ = Kitty::kDetecting;
  sentinel_pending_ = true;
  queried_at_ = now;
  return kKittyQuery;
}

std::string TerminalInput::StartDetection(int rows, int columns, Time now) {
  std::string bytes;
  // Column 3 must exist, or a cursor that moved two columns from column 1 could not be reported
  // there.
  if (rows >= kWidthProbeRow && columns >= kProbeColumn + 2) {
    probe_ = Probe::kPending;
    decoder_.SetEightBitReport(CursorReport{kProbeRow, kProbeColumn + 2});
    bytes += kEncodingProbe;
  }
  bytes += StartKittyDetection(now);
  return bytes;
}

bool TerminalInput::AwaitingReplies(Time now) const {
  return sentinel_pending_ && now < queried_at_ + kReplyTimeout;
}

std::optional<TerminalInput::Time> TerminalInput::RepliesDue(Time now) const {
  if (!AwaitingReplies(now)) return std::nullopt;
  // A way out 900 ms after the queries waits 100 ms, not 200.
  return std::min(now + kLeaveWait, queried_at_ + kReplyTimeout);
}

void TerminalInput::Feed(std::span<const std::uint8_t> bytes, Time now, InputEvents& out) {
  decoder_.Feed(bytes, decoded_);
  if (console_ != nullptr) TakeConsoleState();
  deadline_.reset();
  if (decoder_.HasPartial()) {
    // Judged before Conclude, so by the probe and sentinel states from before this read.
    const bool reply = decoder_.HasPartialReply() ||
                       (probe_ == Probe::kPending && decoder_.HasPartialNumber()) ||
                       AwaitingReplies(now);
    deadline_ = now + (reply ? kReplyTimeout : kEscTimeout);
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
  // Must precede the DA1 check: when both replies come in one read, that check would set kDone
  // first and the push would be lost.
  if (kitty_ == Kitty::kDetecting && decoded_.kitty_flags_first) {
    out.send += kKittyPush;
    out.kitty_flags_pushed = true;
    kitty_ = Kitty::kDone;
  }
  if (decoded_.device_attributes_reply) {
    kitty_ = Kitty::kDone;
    sentinel_pending_ = false;
  }
  for (const CursorReport& report : decoded_.cursor_reports) {
    if (probe_ != Probe::kPending) break;
    // Column 2 in this row matches neither branch, so the probe stays pending for the row 3
    // report.
    if (report.row == kProbeRow && report.column == kProbeColumn + 2) {
      // One column per byte: the terminal does not decode UTF-8.
      Settle(console_ != nullptr ? TerminalEncoding::kConsoleEightBit : TerminalEncoding::kEightBit,
             out);
    } else if (report.row == kWidthProbeRow) {
      Settle(
          report.column == kProbeColumn + 2 ? TerminalEncoding::kUtf8Wide : TerminalEncoding::kUtf8,
          out);
    }
  }
  // Comes after the loop, so that reports from the same read win over this default.
  if (probe_ == Probe::kPending && decoded_.device_attributes_reply) {
    Settle(TerminalEncoding::kUtf8, out);
  }
  out.keys.insert(out.keys.end(), decoded_.keys.begin(), decoded_.keys.end());
  decoded_.Clear();
}

void TerminalInput::Settle(TerminalEncoding encoding, InputEvents& out) {
  probe_ = Probe::kDone;
  out.encoding = encoding;
  decoder_.SetEightBitReport(std::nullopt);
  decoder_.SetEightBit(encoding == TerminalEncoding::kEightBit ||
                       encoding == TerminalEncoding::kConsoleEightBit);
}

}  // namespace kestrelon::host
