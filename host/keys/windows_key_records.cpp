#include "host/keys/windows_key_records.h"

#include <algorithm>
#include <array>
#include <optional>

#include "host/code_page_437.h"
#include "host/key_queue.h"
#include "host/keys/key_decoder.h"
#include "host/keys/pc_keys.h"
#include "host/keys/scan_codes.h"

namespace kestrelon::host {

namespace {

namespace cs = console_state;
namespace vk = virtual_key;

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  std::uint8_t bits = 0;  // the PC shift state
};

Modifiers ReadModifiers(std::uint32_t state) {
  Modifiers m;
  m.shift = (state & cs::kShift) != 0;
  m.ctrl = (state & (cs::kLeftCtrl | cs::kRightCtrl)) != 0;
  m.alt = (state & (cs::kLeftAlt | cs::kRightAlt)) != 0;
  m.bits = static_cast<std::uint8_t>(
      (m.shift ? shift_bits::kShift : 0) | (m.ctrl ? shift_bits::kCtrl : 0) |
      (m.alt ? shift_bits::kAlt : 0) | ((state & cs::kNumLock) != 0 ? shift_bits::kNumLock : 0) |
      ((state & cs::kCapsLock) != 0 ? shift_bits::kCapsLock : 0) |
      ((state & cs::kEnhanced) != 0 ? shift_bits::kExtended : 0));
  return m;
}

std::optional<SpecialKey> SpecialKeyOf(std::uint16_t key) {
  if (key >= vk::kF1 && key <= vk::kF12) return FunctionKey(key - vk::kF1 + 1);
  switch (key) {
    case vk::kHome:
      return SpecialKey::kHome;
    case vk::kUp:
      return SpecialKey::kUp;
    case vk::kPrior:
      return SpecialKey::kPgUp;
    case vk::kLeft:
      return SpecialKey::kLeft;
    case vk::kRight:
      return SpecialKey::kRight;
    case vk::kEnd:
      return SpecialKey::kEnd;
    case vk::kDown:
      return SpecialKey::kDown;
    case vk::kNext:
      return SpecialKey::kPgDn;
    case vk::kInsert:
      return SpecialKey::kIns;
    case vk::kDelete:
      return SpecialKey::kDel;
    case vk::kSnapshot:
      return SpecialKey::kPrtSc;
    default:
      return std::nullopt;
  }
}

std::optional<ControlKey> ControlKeyOf(std::uint16_t key) {
  switch (key) {
    case vk::kEscape:
      return ControlKey::kEsc;
    case vk::kReturn:
      return ControlKey::kEnter;
    case vk::kTab:
      return ControlKey::kTab;
    case vk::kBack:
      return ControlKey::kBackspace;
    case vk::kSpace:
      return ControlKey::kSpace;
    default:
      return std::nullopt;
  }
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// A typed character: its code page 437 code, or the stand-in for one the code page lacks (the
// second half of a surrogate pair gives it once for the pair).
KeyPress Typed(char16_t c, std::uint8_t scan, std::uint8_t bits) {
  const int code = IsSurrogate(c) ? -1 : UnicodeToCodePage437(c);
  if (code <= 0 || code > 255) return {KeyDecoder::kUnknownCharacter.code, scan, bits};
  return {static_cast<std::uint8_t>(code), scan, bits};
}

// The US key that a virtual key names (letters, digits, the punctuation keys, the keypad), for
// a record that comes without a scan code; 0 when it names none.
std::uint8_t VirtualKeyScan(std::uint16_t key) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    return UsLayoutKey(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key)->scan;
  }
  constexpr std::uint16_t kNumpad0 = 0x60;
  constexpr std::uint16_t kDivide = 0x6F;
  // VK_NUMPAD0..9, multiply, add, separator, subtract, decimal, divide.
  constexpr std::array<std::uint8_t, 16> kKeypad = {82, 79, 80, 81, 75, 76, 77, 71,
                                                    72, 73, 55, 78, 0,  74, 83, 53};
  if (key >= kNumpad0 && key <= kDivide) return kKeypad[key - kNumpad0];
  struct Punctuation {
    std::uint16_t key;
    char character;
  };
  constexpr std::array<Punctuation, 11> kPunctuation = {{{0xBA, ';'},
                                                         {0xBB, '='},
                                                         {0xBC, ','},
                                                         {0xBD, '-'},
                                                         {0xBE, '.'},
                                                         {0xBF, '/'},
                                                         {0xC0, '`'},
                                                         {0xDB, '['},
                                                         {0xDC, '\\'},
                                                         {0xDD, ']'},
                                                         {0xDE, '\''}}};
  for (const Punctuation& p : kPunctuation) {
    if (p.key == key) return UsLayoutKey(static_cast<char32_t>(p.character))->scan;
  }
  return 0;
}

// The record's own scan code; for one sent without (by input tools and some remote desktop
// clients), the US key of its virtual key or, failing that, of its character.
std::uint8_t ScanOf(const WindowsKeyRecord& r) {
  if (r.scan_code != 0) return static_cast<std::uint8_t>(r.scan_code <= 255 ? r.scan_code : 0);
  if (const std::uint8_t scan = VirtualKeyScan(r.virtual_key)) return scan;
  if (const std::optional<UsKey> key = UsLayoutKey(r.character)) return key->scan;
  return 0;
}

// Ctrl with a character key. Ctrl+letter is reported by the letter the layout types (its
// control code, or else the key's virtual key), with that letter's US scan code, as a terminal
// reports it: Ctrl+C is the break key wherever the layout puts C. The others keep their place.
std::optional<KeyPress> CtrlPress(const WindowsKeyRecord& r, std::uint8_t scan, std::uint8_t bits) {
  constexpr char16_t kLastLetterCode = 26;
  int letter = -1;  // 0 for a
  if (r.character >= 1 && r.character <= kLastLetterCode) {
    letter = r.character - 1;
  } else if (r.virtual_key >= 'A' && r.virtual_key <= 'Z') {
    letter = r.virtual_key - 'A';
  }
  if (letter >= 0) {
    const char32_t typed = U'a' + static_cast<char32_t>(letter);
    return KeyPress{static_cast<std::uint8_t>(letter + 1), UsLayoutKey(typed)->scan, bits};
  }
  constexpr std::uint8_t kKey6 = 7;
  constexpr std::uint8_t kKeyMinus = 12;
  if (scan == scan::kCtrl2) return KeyPress{0, scan, bits};
  if (scan == kKey6) return KeyPress{30, scan, bits};
  if (scan == kKeyMinus) return KeyPress{31, scan, bits};
  if (r.character >= 1 && r.character <= 31) {
    return KeyPress{static_cast<std::uint8_t>(r.character), scan, bits};
  }
  return std::nullopt;
}

std::optional<KeyPress> Press(const WindowsKeyRecord& r) {
  const Modifiers m = ReadModifiers(r.control_state);
  if (!r.key_down) {
    if (r.virtual_key == vk::kMenu && r.character != 0) return Typed(r.character, 0, m.bits);
    return std::nullopt;
  }
  if (const std::optional<SpecialKey> key = SpecialKeyOf(r.virtual_key)) {
    const std::uint8_t special = SpecialKeyScan(*key, m.shift, m.ctrl, m.alt);
    if (special == 0) return std::nullopt;
    return KeyPress{0, special, m.bits};
  }
  if (const std::optional<ControlKey> key = ControlKeyOf(r.virtual_key)) {
    std::optional<KeyPress> press = ControlKeyPress(*key, m.shift, m.ctrl, m.alt);
    if (press) press->shift = m.bits;
    return press;
  }
  // Ctrl+Break: no key, whatever character it comes with.
  if (r.virtual_key == vk::kCancel) return std::nullopt;
  const std::uint8_t scan = ScanOf(r);
  if (IsHighSurrogate(r.character)) return std::nullopt;
  // AltGr comes as Right Alt with Left Ctrl, and types a character.
  if (m.ctrl && m.alt && r.character >= 32) return Typed(r.character, scan, m.bits);
  if (m.alt) {
    if ((r.control_state & cs::kEnhanced) != 0) return std::nullopt;
    const std::uint8_t alt = AltScan(scan);
    if (alt == 0) return std::nullopt;
    return KeyPress{0, alt, m.bits};
  }
  if (m.ctrl) return CtrlPress(r, scan, m.bits);
  if (r.character == 0) return std::nullopt;  // a modifier, lock or dead key
  return Typed(r.character, scan, m.bits);
}

}  // namespace

void MapWindowsKeyRecord(const WindowsKeyRecord& record, std::vector<KeyPress>& out) {
  const std::optional<KeyPress> press = Press(record);
  if (!press) return;
  // More than the key queue holds would be dropped there anyway.
  const std::size_t count = std::clamp<std::size_t>(record.repeat_count, 1, KeyQueue::kCapacity);
  out.insert(out.end(), count, *press);
}

}  // namespace kestrelon::host
