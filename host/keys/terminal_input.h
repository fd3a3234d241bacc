#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/devices.h"
#include "host/key_press.h"
#include "host/keys/key_decoder.h"
#include "host/keys/virtual_console_keys.h"

namespace kestrelon::host {

// What one call of TerminalInput gave.
struct InputEvents {
  std::vector<KeyPress> keys;
  std::string send;                 // bytes to write to the terminal
  bool kitty_flags_pushed = false;  // send pushes the kitty flags: pop them on the way out
  // How the terminal decodes, once its answer to the encoding probe has come (the sentinel
  // alone counts as UTF-8).
  std::optional<TerminalEncoding> encoding;

  void Clear() {
    keys.clear();
    send.clear();
    kitty_flags_pushed = false;
    encoding.reset();
  }
};

// A terminal's keyboard input as a pure state machine: the bytes read and the time they came
// in; key presses, bytes to send and the next deadline out. The reader only reads, feeds this,
// and sleeps until the deadline.
//
// Esc alone versus the start of a sequence: a partial sequence waits kEscTimeout for its next
// byte, the start of a terminal's reply (CSI ?) kReplyTimeout, from the last byte read. While
// the queries' sentinel is outstanding (below), any partial sequence, a lone Esc too, waits as a
// reply does, since it may be a reply's start on a slow link. Then a lone Esc becomes the Esc
// key and a cut-off sequence is dropped.
//
// The kitty keyboard protocol: StartKittyDetection's query asks for the flags, then for DA1. A
// terminal that answers the flags query before DA1 gets flag 1 pushed once; one that answers
// DA1 alone, or nothing at all, costs nothing: no key waits for an answer.
//
// The encoding probe (StartDetection): before the kitty query, the cursor is saved (DECSC), ä,
// two bytes in UTF-8, written at row 2, column 1 and the cursor position asked for; then ─,
// three bytes in UTF-8 and ambiguous in width, at row 3, column 1, and the position again. A
// terminal that decodes UTF-8 reports column 2 in row 2; one that shows each byte as a
// character, column 3: from then on its bytes from 0xA0 on are Latin-1 keys. Of a UTF-8 one,
// column 3 in row 3 means two columns for the ambiguous widths (kUtf8Wide). The kitty query's
// DA1 is the sentinel: what has not been reported before it, or at all, counts as UTF-8 with
// one column, and nothing waits. A report is told from a key by its row (a report in row 1 is
// F3 with modifiers) and by coming before the sentinel. The probe leaves the cursor and its
// glyphs where the first frame draws; ProbePutBack erases them for a way out before that frame.
//
// A way out while the sentinel is outstanding waits for it (RepliesDue), reading and dropping
// what comes up to its end, so that no reply is left for the shell.
//
// On a Linux virtual console, the console keyboard given is asked for its locks and modifiers
// when a read brings a Ctrl+C byte, and the press carries them (WithConsoleState); its answer
// to the probe is kConsoleEightBit rather than kEightBit.
class TerminalInput {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::milliseconds kEscTimeout{30};
  static constexpr std::chrono::milliseconds kReplyTimeout{1000};
  // The longest a way out waits for the replies: with the final restore's own bound
  // (kPatienceMs on POSIX) the end still comes within half a second.
  static constexpr std::chrono::milliseconds kLeaveWait{200};
  static constexpr std::string_view kKittyQuery = "\x1b[?u\x1b[c";  // flags, then DA1
  static constexpr std::string_view kKittyPush = "\x1b[>1u";
  static constexpr std::string_view kKittyPop = "\x1b[<u";
  // ä: one column even where the ambiguous widths are two; then ─, ambiguous.
  static constexpr std::string_view kEncodingProbe =
      "\x1b"
      "7\x1b[2;1H\xc3\xa4\x1b[6n\x1b[3;1H\xe2\x94\x80\x1b[6n";
  // Blanks where the probe wrote (in an 8-bit terminal ä is two characters, ─ up to three),
  // then the cursor back where it was.
  static constexpr std::string_view kProbePutBack =
      "\x1b[2;1H\x1b[2X\x1b[3;1H\x1b[3X\x1b"
      "8";
  static constexpr int kProbeRow = 2;
  static constexpr int kWidthProbeRow = 3;
  static constexpr int kProbeColumn = 1;

  // The bytes to send at now to start the kitty handshake; call once, when the output is a
  // terminal.
  std::string_view StartKittyDetection(Time now);
  // The encoding probe, then the kitty handshake, sent at now, for a window of rows x columns;
  // call once, when the output is a terminal. A window too small for the probe gets none and
  // stays UTF-8.
  std::string StartDetection(int rows, int columns, Time now);
  // The sentinel is outstanding at now: asked for less than kReplyTimeout ago, not yet come.
  bool AwaitingReplies(Time now) const;
  // Until when a way out beginning at now waits for the sentinel: kLeaveWait at most, and not
  // past kReplyTimeout from the queries; none when nothing is outstanding.
  std::optional<Time> RepliesDue(Time now) const;
  // What erases the probe's glyphs and puts the cursor back; empty when no probe was sent.
  std::string_view ProbePutBack() const { return probe_ == Probe::kNone ? "" : kProbePutBack; }
  // The console asked at every Ctrl+C byte from now on; null, the default, for none.
  void SetConsoleKeyboard(VirtualConsoleKeyboard* keyboard) { console_ = keyboard; }
  // Bytes read at now, appended to what out holds. A sequence may be split across calls.
  void Feed(std::span<const std::uint8_t> bytes, Time now, InputEvents& out);
  // No byte came until now: once the deadline has passed, the partial sequence resolves.
  void Advance(Time now, InputEvents& out);
  // When Advance has something to do; none while nothing is partial.
  std::optional<Time> deadline() const { return deadline_; }

 private:
  enum class Kitty { kIdle, kDetecting, kDone };
  enum class Probe { kNone, kPending, kDone };

  void TakeConsoleState();
  void Conclude(InputEvents& out);
  void Settle(TerminalEncoding encoding, InputEvents& out);

  KeyDecoder decoder_;
  DecodedInput decoded_;
  std::optional<Time> deadline_;
  Kitty kitty_ = Kitty::kIdle;
  Probe probe_ = Probe::kNone;
  bool sentinel_pending_ = false;  // the kitty query's DA1 has not come (the flags may have)
  Time queried_at_{};
  VirtualConsoleKeyboard* console_ = nullptr;
};

}  // namespace kestrelon::host
