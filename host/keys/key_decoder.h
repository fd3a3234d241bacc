#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/key_press.h"

namespace kestrelon::host {

// The answer to a cursor position request (CSI row ; column R), rows and columns from 1.
struct CursorReport {
  int row = 0;
  int column = 0;
  friend bool operator==(const CursorReport&, const CursorReport&) = default;
};

// What one stretch of terminal input decoded to.
struct DecodedInput {
  std::vector<KeyPress> keys;
  bool device_attributes_reply = false;  // CSI ? ... c: the answer to DA1
  bool kitty_flags_first = false;        // a kitty flags reply (CSI ? u) came before any DA1
  // The cursor reports in a row from 2 on that came before any DA1, in order. (In row 1 one
  // reads as F3 with modifiers, and is taken for that key.)
  std::vector<CursorReport> cursor_reports;

  void Clear() {
    keys.clear();
    device_attributes_reply = false;
    kitty_flags_first = false;
    cursor_reports.clear();
  }
};

// Turns the bytes a terminal sends for key presses into PC key presses: character code,
// set-1 scan code and shift state, as the classic PC keyboard gives them.
//
// Understands the legacy sequences of xterm, VTE terminals, tmux/screen, rxvt and the Linux
// console, xterm's modifyOtherKeys form, the kitty keyboard protocol (flag 1) and UTF-8 text.
// A combination the classic keyboard has no key for gives nothing; an unknown or malformed
// sequence is dropped whole. A typed character that code page 437 lacks gives
// kUnknownCharacter, so that it still counts as a key. A terminal that does not decode UTF-8
// (SetEightBit) sends its characters as single bytes: from 0xA0 on Latin-1, below that C1
// controls, which are no keys.
//
// Pure logic, without time: when HasPartial() holds and no byte came for a while,
// TerminalInput calls Timeout(): a lone Esc becomes the Esc key, a cut-off sequence is dropped.
class KeyDecoder {
 public:
  static constexpr KeyPress kUnknownCharacter{'?', 0, 0};

  // Appends what the bytes complete to out. A sequence may be split across calls.
  void Feed(std::span<const std::uint8_t> bytes, DecodedInput& out);
  void Timeout(DecodedInput& out);
  // Bytes from 0x80 on are single characters rather than UTF-8.
  void SetEightBit(bool eight_bit) { eight_bit_ = eight_bit; }
  // A cursor report that shows the terminal 8-bit: from the end of the first one equal to it
  // that comes before any DA1 on, as SetEightBit(true), so that the keys after it in the same
  // read decode as the terminal sends them. Empty: none.
  void SetEightBitReport(std::optional<CursorReport> report) { eight_bit_report_ = report; }
  bool HasPartial() const { return state_ != State::kGround; }
  // The partial sequence is the start of a terminal's reply (CSI ? ...), never a key, so a
  // slow link gets longer to finish it.
  bool HasPartialReply() const {
    return state_ == State::kCsi && param_length_ > 0 && params_[0] == '?';
  }
  // The partial sequence may be a cursor position report: CSI and a number.
  bool HasPartialNumber() const {
    return state_ == State::kCsi && !alt_ && param_length_ > 0 && params_[0] >= '0' &&
           params_[0] <= '9';
  }

 private:
  enum class State {
    kGround,
    kEscape,     // after ESC
    kEscEscape,  // after ESC ESC: Alt with a sequence, or two Esc presses
    kCsi,        // after ESC [ (or ESC ESC [)
    kSs3,        // after ESC O (or ESC ESC O)
    kLinuxFKey,  // after ESC [ [
    kDiscard,    // inside a malformed or over-long sequence, up to its final byte
    kUtf8,       // inside a multi-byte character
  };

  // Room for every parameter string a key sequence needs, with margin. Longer ones are
  // consumed to their final byte and dropped.
  static constexpr std::size_t kMaxParams = 64;

  void Byte(std::uint8_t byte, DecodedInput& out);
  void Ground(std::uint8_t byte, DecodedInput& out);
  void Escape(std::uint8_t byte, DecodedInput& out);
  void Sequence(std::uint8_t byte, DecodedInput& out);
  void InsideSequence(std::uint8_t byte, DecodedInput& out);
  void StartSequence(State state, bool alt);
  void StartUtf8(std::uint8_t lead, bool alt);
  void FinishUtf8(DecodedInput& out);
  void DispatchCsi(std::uint8_t final_byte, DecodedInput& out);
  void DispatchSs3(std::uint8_t final_byte, DecodedInput& out);

  State state_ = State::kGround;
  bool alt_ = false;  // the sequence came after an extra ESC
  std::array<char, kMaxParams> params_{};
  std::size_t param_length_ = 0;
  bool overflow_ = false;       // more parameter bytes than params_ holds
  bool intermediates_ = false;  // the sequence holds bytes 0x20-0x2F: none of ours does
  char32_t utf8_value_ = 0;
  int utf8_remaining_ = 0;
  int utf8_length_ = 0;
  bool utf8_alt_ = false;  // Alt with a non-ASCII character: consumed and dropped
  bool eight_bit_ = false;
  std::optional<CursorReport> eight_bit_report_;
};

}  // namespace kestrelon::host
