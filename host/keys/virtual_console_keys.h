#pragma once

#include <cstdint>

#include "host/key_press.h"

namespace kestrelon::host {

// A Linux virtual console's keyboard state in portable types, so that what it means is pure
// logic tested on every platform. The bits have the values of <linux/kd.h> and
// <linux/keyboard.h>.
struct VirtualConsoleState {
  std::uint8_t lock_flags = 0;  // KDGKBLED: the locks that are on
  std::uint8_t modifiers = 0;   // TIOCLINUX subcode 6: the modifier keys held
};

namespace console_locks {
inline constexpr std::uint8_t kScrollLock = 0x01;  // LED_SCR
inline constexpr std::uint8_t kNumLock = 0x02;     // LED_NUM
inline constexpr std::uint8_t kCapsLock = 0x04;    // LED_CAP
}  // namespace console_locks

namespace console_modifiers {
inline constexpr std::uint8_t kShift = 1 << 0;       // KG_SHIFT
inline constexpr std::uint8_t kAltGr = 1 << 1;       // KG_ALTGR: the right Alt key
inline constexpr std::uint8_t kCtrl = 1 << 2;        // KG_CTRL
inline constexpr std::uint8_t kAlt = 1 << 3;         // KG_ALT
inline constexpr std::uint8_t kShiftLeft = 1 << 4;   // KG_SHIFTL
inline constexpr std::uint8_t kShiftRight = 1 << 5;  // KG_SHIFTR
inline constexpr std::uint8_t kCtrlLeft = 1 << 6;    // KG_CTRLL
inline constexpr std::uint8_t kCtrlRight = 1 << 7;   // KG_CTRLR
}  // namespace console_modifiers

// A virtual console's keyboard, asked at the moment a byte is read which locks are on and
// which modifier keys are held.
class VirtualConsoleKeyboard {
 public:
  virtual ~VirtualConsoleKeyboard() = default;
  // A question that fails counts as no lock on and no modifier held.
  virtual VirtualConsoleState State() = 0;
};

// What the console's Ctrl+C byte decodes to.
inline constexpr KeyPress kConsoleCtrlC{3, 46, shift_bits::kCtrl};

// The console sends the Ctrl+C byte alike with and without Shift, Alt, Caps Lock or Num Lock.
// Given the press a byte decoded to and the console's state as it was read: plain Ctrl+C gains
// the shift bits of those locks and modifiers, so that with any of them it is an ordinary key
// of code 3; Scroll Lock and which Ctrl key is held change nothing. Every other press stays as
// it is.
KeyPress WithConsoleState(KeyPress press, VirtualConsoleState state);

}  // namespace kestrelon::host
