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

}  // namespace kestrelon::host
