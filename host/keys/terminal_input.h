#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/key_press.h"
#include "host/keys/key_decoder.h"
#include "host/keys/virtual_console_keys.h"

namespace kestrelon::host {

// What one call of TerminalInput gave.
struct InputEvents {
  std::vector<KeyPress> keys;
  std::string send;                 // bytes to write to the terminal
  bool kitty_flags_pushed = false;  // send pushes the kitty flags: pop them on the way out

  void Clear() {
    keys.clear();
    send.clear();
    kitty_flags_pushed = false;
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
// On a Linux virtual console, the console keyboard given is asked for its locks and modifiers
// when a read brings a Ctrl+C byte, and the press carries them (WithConsoleState).
class TerminalInput {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::milliseconds kEscTimeout{30};
  static constexpr std::chrono::milliseconds kReplyTimeout{1000};
  static constexpr std::string_view kKittyQuery = "\x1b[?u\x1b[c";  // flags, then DA1
  static constexpr std::string_view kKittyPush = "\x1b[>1u";
  static constexpr std::string_view kKittyPop = "\x1b[<u";

  // The bytes to send to start the handshake; call once, when the output is a terminal.
  std::string_view StartKittyDetection();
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

  void TakeConsoleState();
  void Conclude(InputEvents& out);

  KeyDecoder decoder_;
  DecodedInput decoded_;
  std::optional<Time> deadline_;
  Kitty kitty_ = Kitty::kIdle;
  VirtualConsoleKeyboard* console_ = nullptr;
};

}  // namespace kestrelon::host
