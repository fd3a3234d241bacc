#pragma once

#include <cstdint>

namespace kestrelon::host {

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
