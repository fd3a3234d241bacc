#pragma once

#include <cstdint>
#include <optional>

namespace kestrelon::host {

// Where a printable ASCII character sits on the US keyboard: its set-1 scan code, and
// whether Shift has to be held to type it.
struct UsKey {
  std::uint8_t scan = 0;
  bool shifted = false;
};

// The US-layout key of a character from 32 to 126; nothing for any other code.
std::optional<UsKey> UsLayoutKey(char32_t character);

// The character that Shift gives on the same US key ('a' -> 'A', '1' -> '!'); the character
// itself when it is already shifted or has no shifted form.
char32_t UsShifted(char32_t character);

// The scan code that Alt with the key of this scan code gives on the classic PC keyboard:
// the letter keys keep theirs, the digits, minus and equals give 120 to 131. 0 when it gives
// no key.
std::uint8_t AltScan(std::uint8_t key_scan);

// The scan code that Alt with the key of this character gives on the classic PC keyboard:
// letters, digits, minus and equals, with or without Shift. 0 when it gives no key.
std::uint8_t AltKeyScan(char32_t character);

namespace scan {
inline constexpr std::uint8_t kEsc = 1;
inline constexpr std::uint8_t kO = 24;
inline constexpr std::uint8_t kBackspace = 14;
inline constexpr std::uint8_t kTab = 15;
inline constexpr std::uint8_t kEnter = 28;
inline constexpr std::uint8_t kSpace = 57;
inline constexpr std::uint8_t kCtrl2 = 3;  // Ctrl+2: code 0 on the 2 key
}  // namespace scan

}  // namespace kestrelon::host
