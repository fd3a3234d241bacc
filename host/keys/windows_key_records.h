#pragma once

#include <cstdint>
#include <vector>

#include "host/key_press.h"

namespace kestrelon::host {

// One key event of the Windows console (KEY_EVENT_RECORD) in portable types, so that its
// mapping is pure and tested on every platform. The constants have the values of <windows.h>.
struct WindowsKeyRecord {
  bool key_down = true;
  std::uint16_t repeat_count = 1;
  std::uint16_t virtual_key = 0;  // wVirtualKeyCode
  std::uint16_t scan_code = 0;    // wVirtualScanCode: the key's set-1 make code
  char16_t character = 0;         // uChar.UnicodeChar, as the keyboard layout typed it
  std::uint32_t control_state = 0;
};

// dwControlKeyState bits.
namespace console_state {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kNumLock = 0x0020;
inline constexpr std::uint32_t kScrollLock = 0x0040;
inline constexpr std::uint32_t kCapsLock = 0x0080;
inline constexpr std::uint32_t kEnhanced = 0x0100;  // a grey key: sent with the E0 prefix
}  // namespace console_state

// The virtual-key codes the mapping tells apart.
namespace virtual_key {
inline constexpr std::uint16_t kCancel = 0x03;  // Ctrl+Break
inline constexpr std::uint16_t kBack = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kPrior = 0x21;  // Page Up
inline constexpr std::uint16_t kNext = 0x22;   // Page Down
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kSnapshot = 0x2C;  // Print Screen
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kDelete = 0x2E;
inline constexpr std::uint16_t kF1 = 0x70;
inline constexpr std::uint16_t kF12 = 0x7B;
}  // namespace virtual_key

// Appends the PC key presses (character code, scan code, shift state) that one console key
// record stands for: repeat_count of them for a key press; none for a release, a modifier or
// lock key, a dead key, Ctrl+Break, or a combination the classic keyboard lacks. Ctrl+letter
// gives the letter the layout types, with its US scan code, as on a terminal; every other key
// keeps the record's own scan code, or for a record without one the US key of its virtual key
// or character. The shift state comes from control_state, and the keys that give code 0 follow
// the PC BIOS. A character typed as Alt and keypad digits comes with the release of Alt and
// gives a press with scan code 0.
void MapWindowsKeyRecord(const WindowsKeyRecord& record, std::vector<KeyPress>& out);

}  // namespace kestrelon::host
