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
// byte, the start of a terminal's reply (CSI ?) kReplyTimeout, from the last byte read. Then a
// lone Esc becomes the Esc key and a cut-off sequence is dropped.
//
// The kitty keyboard protocol: StartKittyDetection's query asks for the flags, then for DA1. A
// terminal that answers the flags query before DA1 gets flag 1 pushed once; one that answers
// DA1 alone, or nothing at all, costs nothing: no key waits for an answer.
//
// The encoding probe (StartDetection): before the kitty query, ä, two bytes in UTF-8, is
// written at row 2, column 1 and the cursor position asked for. A terminal that decodes UTF-8
// reports column 2; one that shows each byte as a character, column 3: from then on its bytes
// from 0xA0 on are Latin-1 keys. The kitty query's DA1 is the sentinel: no report in row 2
// before it, or none at all, means UTF-8, and nothing waits. The report is told from a key by
// its row (a report in row 1 is F3 with modifiers) and by coming before the sentinel. The probe
// leaves the cursor and ä where the first frame draws.
//
// On a Linux virtual console, the console keyboard given is asked for its locks and modifiers
// when a read brings a Ctrl+C byte, and the press carries them (WithConsoleState); its answer
// to the probe is kConsoleEightBit rather than kEightBit.
class TerminalInput {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::milliseconds kEscTimeout{30};
  static constexpr std::chrono::milliseconds kReplyTimeout{1000};
  static constexpr std::string_view kKittyQuery = "\x1b[?u\x1b[c";  // flags, then DA1
  static constexpr std::string_view kKittyPush = "\x1b[>1u";
  static constexpr std::string_view kKittyPop = "\x1b[<u";
  // ä: one column even where the ambiguous widths are two.
  static constexpr std::string_view kEncodingProbe = "\x1b[2;1H\xc3\xa4\x1b[6n";
  static constexpr int kProbeRow = 2;
  static constexpr int kProbeColumn = 1;

  // The bytes to send to start the kitty handshake; call once, when the output is a terminal.
  std::string_view StartKittyDetection();
  // The encoding probe, then the kitty handshake, for a window of rows x columns; call once,
  // when the output is a terminal. A window too small to tell the two columns apart gets no
  // probe and stays UTF-8.
  std::string StartDetection(int rows, int columns);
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
  VirtualConsoleKeyboard* console_ = nullptr;
};

}  // namespace kestrelon::host
