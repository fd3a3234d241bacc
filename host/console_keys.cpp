#include "host/console_keys.h"

#include <algorithm>
#include <optional>

#include "host/code_page_437.h"
#include "host/key_decoder.h"
#include "host/key_queue.h"
#include "host/pc_keys.h"
#include "host/scan_codes.h"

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

// Ctrl with a character key, by the key's place: the control codes of the PC keyboard.
std::optional<KeyPress> CtrlPress(const ConsoleKeyRecord& r, std::uint8_t scan, std::uint8_t bits) {
  constexpr std::uint8_t kKey6 = 7;
  constexpr std::uint8_t kKeyMinus = 12;
  if (scan == scan::kCtrl2) return KeyPress{0, scan, bits};
  if (scan == kKey6) return KeyPress{30, scan, bits};
  if (scan == kKeyMinus) return KeyPress{31, scan, bits};
  if (r.character >= 1 && r.character <= 31) {
    return KeyPress{static_cast<std::uint8_t>(r.character), scan, bits};
  }
  // A layout that types nothing with Ctrl on a letter key still has its control code.
  if (r.character == 0 && r.virtual_key >= 'A' && r.virtual_key <= 'Z') {
    return KeyPress{static_cast<std::uint8_t>(r.virtual_key - 'A' + 1), scan, bits};
  }
  return std::nullopt;
}

std::optional<KeyPress> Press(const ConsoleKeyRecord& r) {
  const Modifiers m = ReadModifiers(r.control_state);
  const auto scan = static_cast<std::uint8_t>(r.scan_code <= 255 ? r.scan_code : 0);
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

void MapConsoleKey(const ConsoleKeyRecord& record, std::vector<KeyPress>& out) {
  const std::optional<KeyPress> press = Press(record);
  if (!press) return;
  // More than the key queue holds would be dropped there anyway.
  const std::size_t count = std::clamp<std::size_t>(record.repeat_count, 1, KeyQueue::kCapacity);
  out.insert(out.end(), count, *press);
}

}  // namespace kestrelon::host
