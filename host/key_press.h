#pragma once

#include <cstdint>

namespace kestrelon::host {

// Shift-state bits of one key press, as the classic PC keyboard reports them.
namespace shift_bits {
inline constexpr std::uint8_t kRightShift = 1;
inline constexpr std::uint8_t kLeftShift = 2;
inline constexpr std::uint8_t kShift = kRightShift | kLeftShift;  // either Shift key sets both
inline constexpr std::uint8_t kCtrl = 4;
inline constexpr std::uint8_t kAlt = 8;
inline constexpr std::uint8_t kNumLock = 32;
inline constexpr std::uint8_t kCapsLock = 64;
inline constexpr std::uint8_t kExtended = 128;
}  // namespace shift_bits

// One key press: character code (0 for a special key), set-1 scan code and shift state.
struct KeyPress {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
  std::uint8_t shift = 0;

  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// A key with this character code (code page 437's "²") never reaches a key text: PollKey drops
// it.
inline constexpr std::uint8_t kDroppedCode = 253;

}  // namespace kestrelon::host
