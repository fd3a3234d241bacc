/*
 * Looks up characters on the US keyboard in two tables: letters by their index in the alphabet,
 * the rest by a linear search that matches either character of a key. AltKeyScan chains two steps,
 * from character to key scan code and from there to Alt scan code: '!' finds the 1 key, scan code
 * 2, which gives 120.
 */
#include "host/keys/scan_codes.h"

#include <array>

namespace kestrelon::host {

namespace {

// Scan codes of a to z.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,
};

// Unshifted and shifted character of each non-letter key, with its scan code.
struct SymbolKey {
  char plain;
  char shifted;
  std::uint8_t scan;
};
constexpr std::array<SymbolKey, 21> kSymbolKeys = {{
    {'`', '~', 41},  {'1', '!', 2},  {'2', '@', 3},   {'3', '#', 4},  {'4', '$', 5},
    {'5', '%', 6},   {'6', '^', 7},  {'7', '&', 8},   {'8', '*', 9},  {'9', '(', 10},
    {'0', ')', 11},  {'-', '_', 12}, {'=', '+', 13},  {'[', '{', 26}, {']', '}', 27},
    {'\\', '|', 43}, {';', ':', 39}, {'\'', '"', 40}, {',', '<', 51}, {'.', '>', 52},
    {'/', '?', 53},
}};

}  // namespace

std::optional<UsKey> UsLayoutKey(char32_t c) {
  if (c >= 'a' && c <= 'z') return UsKey{kLetterScan[c - 'a'], false};
  if (c >= 'A' && c <= 'Z') return UsKey{kLetterScan[c - 'A'], true};
  if (c == ' ') return UsKey{scan::kSpace, false};
  for (const SymbolKey& key : kSymbolKeys) {
    if (c == static_cast<char32_t>(key.plain)) return UsKey{key.scan, false};
    if (c == static_cast<char32_t>(key.shifted)) return UsKey{key.scan, true};
  }
  return std::nullopt;
}

char32_t UsShifted(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  // Compares unshifted characters only, so '!', 'A' and the space match nothing and come back
  // unchanged.
  for (const SymbolKey& key : kSymbolKeys) {
    if (c == static_cast<char32_t>(key.plain)) return static_cast<char32_t>(key.shifted);
  }
  return c;
}

std::uint8_t AltScan(std::uint8_t s) {
  if ((s >= 16 && s <= 25) || (s >= 30 && s <= 38) || (s >= 44 && s <= 50)) return s;  // letters
  // The upper end is equals: 13 + 118 = 131. Keys outside these ranges, such as [ at 26, fall
  // through to 0.
  if (s >= 2 && s <= 13) return static_cast<std::uint8_t>(s + 118);  // 1..0, minus, equals
  return 0;
}

std::uint8_t AltKeyScan(char32_t c) {
  const std::optional<UsKey> key = UsLayoutKey(c);
  return key ? AltScan(key->scan) : 0;
}

}  // namespace kestrelon::host
