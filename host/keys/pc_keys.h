#pragma once

#include <cstdint>
#include <optional>

#include "host/key_press.h"

namespace kestrelon::host {

// The keys of the classic PC keyboard that give character code 0 and a scan code.
enum class SpecialKey : std::uint8_t {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kUp,
  kPgUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPgDn,
  kIns,
  kDel,
  kPrtSc,
};

// F1 to F12.
constexpr SpecialKey FunctionKey(int n) {
  return static_cast<SpecialKey>(static_cast<int>(SpecialKey::kF1) + n - 1);
}

// The scan code of a special key with these modifiers; 0 where the classic keyboard has no such
// combination (Ctrl+Up, Alt+Left). Like the PC BIOS, Alt wins over Ctrl and Ctrl over Shift.
std::uint8_t SpecialKeyScan(SpecialKey key, bool shift, bool ctrl, bool alt);

// The keys that give a control character, and the blank.
enum class ControlKey : std::uint8_t { kEsc, kEnter, kTab, kBackspace, kSpace };

// Character code and scan code of a control key with these modifiers (shift state left 0);
// nothing with Alt, or where the classic keyboard has no such combination (Ctrl+Tab).
std::optional<KeyPress> ControlKeyPress(ControlKey key, bool shift, bool ctrl, bool alt);

// Scan codes of the classic PC keyboard's special keys: the combinations that give character
// code 0 and a key text of two characters.
constexpr bool IsSpecialKeyScan(std::uint8_t scan) {
  return scan == 3 ||                   // Ctrl+2
         scan == 15 ||                  // Shift+Tab
         (scan >= 16 && scan <= 25) ||  // Alt+Q..P
         (scan >= 30 && scan <= 38) ||  // Alt+A..L
         (scan >= 44 && scan <= 50) ||  // Alt+Z..M
         (scan >= 59 && scan <= 68) ||  // F1..F10
         scan == 71 || scan == 72 || scan == 73 || scan == 75 || scan == 77 ||
         (scan >= 79 && scan <= 83) ||    // Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del
         (scan >= 84 && scan <= 113) ||   // Shift/Ctrl/Alt+F1..F10
         (scan >= 114 && scan <= 119) ||  // Ctrl+PrtSc, Ctrl+Left/Right/End/PgDn/Home
         (scan >= 120 && scan <= 131) ||  // Alt+1..0, minus, equals
         (scan >= 132 && scan <= 140);    // Ctrl+PgUp, F11/F12 and their modified forms
}

}  // namespace kestrelon::host
