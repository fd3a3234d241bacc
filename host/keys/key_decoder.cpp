/*
 * Turns the bytes a terminal sends into PC key presses, one byte at a time, through a state
 * machine whose state outlives a Feed call, so that a sequence may be split anywhere. Ground and
 * Escape take plain and Alt-prefixed bytes, Sequence gathers the parameters of CSI and SS3
 * sequences, and the Dispatch methods turn a finished one into modifiers and a key. The Emit
 * helpers look up code, scan code and shift bits and append the press to the output. An ESC or an
 * unfinished sequence stays pending until more bytes or Timeout settle it.
 */
#include "host/keys/key_decoder.h"

#include <optional>
#include <string_view>

#include "host/code_page_437.h"
#include "host/keys/pc_keys.h"
#include "host/keys/scan_codes.h"

namespace kestrelon::host {

namespace {

namespace sb = shift_bits;

// Modifiers as terminals send them: a parameter of 1 + bits.
struct Mods {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  bool other = false;  // Super, Hyper or Meta: keys the PC keyboard lacks
  bool caps_lock = false;
  bool num_lock = false;

  // Ctrl+Shift gives 4 | 3 = 7. The member other has no bit here, so the Emit helpers drop such a
  // key before they ask for the bits.
  std::uint8_t Bits() const {
    return static_cast<std::uint8_t>((shift ? sb::kShift : 0) | (ctrl ? sb::kCtrl : 0) |
                                     (alt ? sb::kAlt : 0) | (num_lock ? sb::kNumLock : 0) |
                                     (caps_lock ? sb::kCapsLock : 0));
  }
};

// A value of 6 is bits 5, Shift and Ctrl. Values above 256 carry bits beyond the eight known ones
// and refuse the whole key.
std::optional<Mods> ParseMods(std::uint32_t value) {
  // Without this the unsigned subtraction below would wrap round, and a key sent without modifiers
  // would be refused.
  if (value == 0) value = 1;  // absent
  const std::uint32_t bits = value - 1;
  if (bits > 255) return std::nullopt;
  Mods m;
  m.shift = (bits & 1) != 0;
  m.alt = (bits & 2) != 0;
  m.ctrl = (bits & 4) != 0;
  m.other = (bits & (8 | 16 | 32)) != 0;
  m.caps_lock = (bits & 64) != 0;
  m.num_lock = (bits & 128) != 0;
  return m;
}

Mods AltOnly() {
  Mods m;
  m.alt = true;
  return m;
}

Mods CtrlOnly() {
  Mods m;
  m.ctrl = true;
  return m;
}

void EmitSpecial(SpecialKey key, const Mods& m, DecodedInput& out) {
  if (m.other) return;
  const std::uint8_t scan = SpecialKeyScan(key, m.shift, m.ctrl, m.alt);
  // A scan code of 0 means that this key has no press with these modifiers, and nothing is
  // appended.
  if (scan != 0) out.keys.push_back({0, scan, m.Bits()});
}

void EmitControl(ControlKey key, const Mods& m, DecodedInput& out) {
  if (m.other) return;
  std::optional<KeyPress> press = ControlKeyPress(key, m.shift, m.ctrl, m.alt);
  if (!press) return;
  // ControlKeyPress is told of Shift, Ctrl and Alt only, so the lock bits have to be added here.
  press->shift = m.Bits();
  out.keys.push_back(*press);
}

// A typed character outside ASCII.
void EmitText(char32_t c, std::uint8_t shift, DecodedInput& out) {
  // Only results from 1 to 255 fit a key's code, as 0 marks a special key. The rest become
  // kUnknownCharacter, so the user's key press still shows as something.
  const int code = UnicodeToCodePage437(c);
  KeyPress press = code > 0 && code < 256 ? KeyPress{static_cast<std::uint8_t>(code), 0, 0}
                                          : KeyDecoder::kUnknownCharacter;
  press.shift = shift;
  out.keys.push_back(press);
}

// Ctrl with a character key: the control codes the PC keyboard gives, and Ctrl+2.
void EmitCtrlCharacter(char32_t c, const Mods& m, DecodedInput& out) {
  // Case does not matter with Ctrl: C and c both give 'c' - 'a' + 1 = 3. The Shift bit in m still
  // tells them apart.
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  if (c >= 'a' && c <= 'z') {
    out.keys.push_back({static_cast<std::uint8_t>(c - 'a' + 1), UsLayoutKey(c)->scan, m.Bits()});
    return;
  }
  // Sent with code 0 and a scan code, as special keys are, since it has no character code of its
  // own. The @ is the same key with Shift.
  if (c == '2' || c == '@') {
    out.keys.push_back({0, scan::kCtrl2, m.Bits()});
    return;
  }
  struct CtrlKey {
    char key;
    std::uint8_t code;
  };
  // 6 and ^ share a key, as do - and _, so either character gives the same code. A character that
  // is not listed appends nothing.
  constexpr CtrlKey kKeys[] = {{'[', 27}, {'\\', 28}, {']', 29}, {'6', 30},
                               {'^', 30}, {'-', 31},  {'_', 31}};
  for (const CtrlKey& k : kKeys) {
    if (c == static_cast<char32_t>(k.key)) {
      out.keys.push_back({k.code, UsLayoutKey(c)->scan, m.Bits()});
      return;
    }
  }
}

// Any character key with any modifiers. c is what the key types, or for the kitty protocol
// its unshifted character; Shift and Caps Lock give the shifted form.
void EmitCharacter(char32_t c, Mods m, DecodedInput& out) {
  if (m.other) return;
  // Surrogates are not characters, yet a numeric key code can hold one, such as 55296; they must
  // not reach the layout and code page lookups.
  if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) return;
  const std::optional<UsKey> key = UsLayoutKey(c);
  // A plain byte carries no modifiers, so a shifted character is itself the sign that Shift was
  // held. This has to come before the branches below, which read the Shift bit.
  if (key && key->shifted) m.shift = true;
  // Alt is tested before Ctrl, so Ctrl+Alt with a character takes the Alt scan code and carries
  // both bits. A character without an Alt scan code is dropped rather than typed.
  if (m.alt) {
    if (const std::uint8_t scan = AltKeyScan(c)) out.keys.push_back({0, scan, m.Bits()});
    return;
  }
  if (m.ctrl) {
    EmitCtrlCharacter(c, m, out);
    return;
  }
  if (!key) {
    if (c >= 128) EmitText(c, m.Bits(), out);
    return;
  }
  char32_t typed = m.shift ? UsShifted(c) : c;
  // Caps Lock is applied after Shift and swaps the case of letters only: a with both becomes A and
  // then a again, while digits and signs keep their shifted form.
  if (m.caps_lock && typed >= 'a' && typed <= 'z') {
    typed = typed - 'a' + 'A';
  } else if (m.caps_lock && typed >= 'A' && typed <= 'Z') {
    typed = typed - 'A' + 'a';
  }
  out.keys.push_back({static_cast<std::uint8_t>(typed), key->scan, m.Bits()});
}

// A key on the numeric keypad that types a character.
void EmitKeypadCharacter(char c, const Mods& m, DecodedInput& out) {
  if (m.other || m.alt || m.ctrl) return;
  constexpr std::string_view kKeys = "0123456789./*-+";
  constexpr std::uint8_t kScans[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73, 83, 53, 55, 74, 78};
  // The index serves both tables, so they must stay in the same order: '5' is found at 5 and gets
  // scan code 76.
  const std::size_t i = kKeys.find(c);
  if (i == std::string_view::npos) return;
  out.keys.push_back({static_cast<std::uint8_t>(c), kScans[i], m.Bits()});
}

// The kitty protocol's private-use key codes.
void EmitKittyFunctional(std::uint32_t code, const Mods& m, DecodedInput& out) {
  constexpr std::uint32_t kPrintScreen = 57361;
  constexpr std::uint32_t kKeypad0 = 57399;
  constexpr std::uint32_t kKeypadEnter = 57414;
  constexpr std::uint32_t kKeypadLeft = 57417;
  constexpr std::string_view kKeypadSymbols = "./*-+";  // 57409..57413
  constexpr SpecialKey kKeypadNavigation[] = {
      SpecialKey::kLeft, SpecialKey::kRight, SpecialKey::kUp,   SpecialKey::kDown,
      SpecialKey::kPgUp, SpecialKey::kPgDn,  SpecialKey::kHome, SpecialKey::kEnd,
      SpecialKey::kIns,  SpecialKey::kDel};  // 57417..57426
  // Within a run a code is read by its distance from the first: 57404 is the digit 5, 57411 is
  // symbol 2, the *, and 57419 is navigation key 2, Up.
  if (code == kPrintScreen) {
    EmitSpecial(SpecialKey::kPrtSc, m, out);
  } else if (code >= kKeypad0 && code < kKeypad0 + 10) {
    EmitKeypadCharacter(static_cast<char>('0' + (code - kKeypad0)), m, out);
  } else if (code >= kKeypad0 + 10 && code < kKeypad0 + 10 + kKeypadSymbols.size()) {
    EmitKeypadCharacter(kKeypadSymbols[code - kKeypad0 - 10], m, out);
  } else if (code == kKeypadEnter) {
    EmitControl(ControlKey::kEnter, m, out);
  } else if (code >= kKeypadLeft && code < kKeypadLeft + std::size(kKeypadNavigation)) {
    EmitSpecial(kKeypadNavigation[code - kKeypadLeft], m, out);
  }
  // Lock keys, Pause, Menu, F13 and up, keypad Begin, media and modifier keys: no PC key.
}

// CSI code ; mods u, and xterm's CSI 27 ; mods ; code ~.
void EmitKeyCode(std::uint32_t code, const Mods& m, DecodedInput& out) {
  switch (code) {
    case 27:
      EmitControl(ControlKey::kEsc, m, out);
      return;
    case 13:
      EmitControl(ControlKey::kEnter, m, out);
      return;
    case 9:
      EmitControl(ControlKey::kTab, m, out);
      return;
    case 8:
    case 127:
      EmitControl(ControlKey::kBackspace, m, out);
      return;
    case 32:
      EmitControl(ControlKey::kSpace, m, out);
      return;
    default:
      break;
  }
  // The control codes not handled above name no key here. They must stop before EmitCharacter,
  // which expects a character.
  if (code < 32) return;
  // This private-use range holds function keys, not text; without the branch they would go on to
  // EmitCharacter as if they had been typed.
  if (code >= 57344 && code <= 63743) {
    EmitKittyFunctional(code, m, out);
    return;
  }
  EmitCharacter(code, m, out);
}

// CSI n ~ (and rxvt's $ ^ @ forms).
void EmitTildeKey(std::uint32_t n, Mods m, DecodedInput& out) {
  struct TildeKey {
    std::uint8_t n;
    SpecialKey key;
    bool shift;  // the Linux console's F13-F20 are Shift+F1..F8
  };
  constexpr TildeKey kKeys[] = {
      {1, SpecialKey::kHome, false}, {2, SpecialKey::kIns, false},  {3, SpecialKey::kDel, false},
      {4, SpecialKey::kEnd, false},  {5, SpecialKey::kPgUp, false}, {6, SpecialKey::kPgDn, false},
      {7, SpecialKey::kHome, false}, {8, SpecialKey::kEnd, false},  {11, SpecialKey::kF1, false},
      {12, SpecialKey::kF2, false},  {13, SpecialKey::kF3, false},  {14, SpecialKey::kF4, false},
      {15, SpecialKey::kF5, false},  {17, SpecialKey::kF6, false},  {18, SpecialKey::kF7, false},
      {19, SpecialKey::kF8, false},  {20, SpecialKey::kF9, false},  {21, SpecialKey::kF10, false},
      {23, SpecialKey::kF11, false}, {24, SpecialKey::kF12, false}, {25, SpecialKey::kF1, true},
      {26, SpecialKey::kF2, true},   {28, SpecialKey::kF3, true},   {29, SpecialKey::kF4, true},
      {31, SpecialKey::kF5, true},   {32, SpecialKey::kF6, true},   {33, SpecialKey::kF7, true},
      {34, SpecialKey::kF8, true},
  };
  // The parameter 25 gives Shift+F1. An empty parameter reads 0, which is not in the table, so it
  // gives no key, like the other numbers missing from it.
  for (const TildeKey& k : kKeys) {
    if (n == k.n) {
      if (k.shift) m.shift = true;
      EmitSpecial(k.key, m, out);
      return;
    }
  }
}

// Parameters of a CSI or SS3 sequence: fields split by ';', sub-fields by ':'. An empty
// field reads 0.
struct Params {
  static constexpr std::size_t kFields = 4;
  static constexpr std::size_t kSubFields = 3;
  static constexpr std::uint32_t kMaxValue = 1'000'000;
  std::uint32_t value[kFields][kSubFields] = {};
  std::size_t count = 0;  // fields present; "" has 0, "1" has 1, ";5" has 2

  // A field that was not sent reads 0, just like an empty one, so callers need no check of their
  // own. sub must be below kSubFields.
  std::uint32_t Get(std::size_t field, std::size_t sub = 0) const {
    return field < count ? value[field][sub] : 0;
  }
};

// From "97;5:3" come value[0][0] = 97, value[1][0] = 5 and value[1][1] = 3: the key a with Ctrl,
// being released. Too many fields or sub-fields, or a foreign character, refuse the whole text, so
// that no key is made from half of it.
std::optional<Params> ParseParams(std::string_view text) {
  Params p;
  if (text.empty()) return p;
  std::size_t field = 0;
  std::size_t sub = 0;
  p.count = 1;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      std::uint32_t& v = p.value[field][sub];
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
      // Clamped after every digit, so the product above stays near ten million at most and cannot
      // overflow, however many digits come.
      if (v > Params::kMaxValue) v = Params::kMaxValue;
    } else if (c == ';') {
      if (++field == Params::kFields) return std::nullopt;
      sub = 0;
      p.count = field + 1;
    } else if (c == ':') {
      if (++sub == Params::kSubFields) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return p;
}

// The key number of a "CSI 1 ; mods X" form is 1 or absent.
bool IsFirstParamOne(const Params& p) { return p.count <= 2 && p.Get(0) <= 1; }

}  // namespace

void KeyDecoder::Feed(std::span<const std::uint8_t> bytes, DecodedInput& out) {
  for (const std::uint8_t byte : bytes) Byte(byte, out);
}

// Settles what only silence can: a pending ESC is the Esc key and not the start of a sequence. In
// the ground state it appends nothing, so a call too many does no harm.
void KeyDecoder::Timeout(DecodedInput& out) {
  const KeyPress esc{27, scan::kEsc, 0};
  switch (state_) {
    case State::kEscape:
      out.keys.push_back(esc);
      break;
    case State::kEscEscape:
      out.keys.push_back(esc);
      out.keys.push_back(esc);
      break;
    case State::kSs3:
      // ESC O alone is Alt+Shift+O.
      if (param_length_ == 0 && !alt_) out.keys.push_back({0, scan::kO, sb::kAlt | sb::kShift});
      break;
    default:
      break;  // a cut-off sequence or character is dropped
  }
  state_ = State::kGround;
}

// Clears what the sequence before left, or its flags would drop this one. The bytes in params_ may
// stay, as only the first param_length_ are read. alt records a second ESC in front.
void KeyDecoder::StartSequence(State state, bool alt) {
  state_ = state;
  alt_ = alt;
  param_length_ = 0;
  overflow_ = false;
  intermediates_ = false;
}

void KeyDecoder::Byte(std::uint8_t b, DecodedInput& out) {
  switch (state_) {
    case State::kGround:
      Ground(b, out);
      return;
    case State::kEscape:
      Escape(b, out);
      return;
    case State::kEscEscape:
      // ESC ESC [ A is Alt+Up: a second ESC before a sequence counts as Alt.
      if (b == '[') {
        StartSequence(State::kCsi, true);
      } else if (b == 'O') {
        StartSequence(State::kSs3, true);
      } else {
        // The first ESC was a key of its own and the second goes with b, so ESC ESC x gives Esc
        // and then Alt+X. If b is a third ESC, Escape leaves two pending again.
        out.keys.push_back({27, scan::kEsc, 0});
        Escape(b, out);
      }
      return;
    case State::kCsi:
    case State::kSs3:
      Sequence(b, out);
      return;
    case State::kLinuxFKey:
      // Set first, so that InsideSequence can still choose another state. ESC [ [ C gives F3; ESC
      // [ [ Z ends here without a key.
      state_ = State::kGround;
      if (b >= 'A' && b <= 'E') {
        Mods m;
        m.alt = alt_;
        EmitSpecial(FunctionKey(b - 'A' + 1), m, out);
      } else if (b < 0x40 || b > 0x7E) {
        InsideSequence(b, out);
      }
      return;
    case State::kDiscard:
      // Swallows the rest of a broken sequence including its final byte, which would otherwise be
      // typed as a letter.
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
      } else {
        InsideSequence(b, out);
      }
      return;
    case State::kUtf8:
      if ((b & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, U+20AC.
        utf8_value_ = utf8_value_ << 6 | (b & 0x3F);
        if (--utf8_remaining_ == 0) {
          state_ = State::kGround;
          FinishUtf8(out);
        }
        return;
      }
      // Not a continuation byte: the partial character is dropped and b starts afresh.
      state_ = State::kGround;
      Ground(b, out);
      return;
  }
}

void KeyDecoder::Sequence(std::uint8_t b, DecodedInput& out) {
  const bool csi = state_ == State::kCsi;
  // This test has to come before the one for final bytes, whose range includes '['.
  if (csi && b == '[' && param_length_ == 0 && !intermediates_) {
    state_ = State::kLinuxFKey;
  } else if (b >= 0x30 && b <= 0x3F) {
    if (param_length_ < kMaxParams) {
      params_[param_length_++] = static_cast<char>(b);
    } else {
      // Further parameter bytes are not stored, but the sequence is still read to its end, so that
      // its tail is not taken for typing.
      overflow_ = true;
    }
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kGround;
    if (csi) {
      DispatchCsi(b, out);
    } else {
      DispatchSs3(b, out);
    }
  } else if (csi && b == '$') {
    // '$' lies in the range of intermediates tested next, so it has to be caught here. ESC [ 2 $
    // is Shift+Ins.
    state_ = State::kGround;  // rxvt's Shift form ends with '$'
    DispatchCsi(b, out);
  } else if (csi && b >= 0x20 && b <= 0x2F) {
    intermediates_ = true;
  } else {
    InsideSequence(b, out);
  }
}

// Takes a byte that does not fit where a sequence stands. A DEL is ignored and leaves the state as
// it was.
void KeyDecoder::InsideSequence(std::uint8_t b, DecodedInput& out) {
  if (b == 0x1B) {
    state_ = State::kEscape;  // the sequence so far is dropped; a new one starts
  } else if (b < 0x20) {
    // A control byte is a key of its own; the broken sequence is dropped up to its end.
    Ground(b, out);
    // After ESC [ 1 ; a Ctrl+C still gives its key, and a 5 A that follows is swallowed instead of
    // typed.
    state_ = State::kDiscard;
  } else if (b != 0x7F) {
    state_ = State::kDiscard;
  }
}

void KeyDecoder::Ground(std::uint8_t b, DecodedInput& out) {
  const Mods none;
  if (b == 0x1B) {
    state_ = State::kEscape;
  } else if (b == 8 || b == 127) {
    EmitControl(ControlKey::kBackspace, none, out);
  } else if (b == 9) {
    EmitControl(ControlKey::kTab, none, out);
  } else if (b == 13) {
    EmitControl(ControlKey::kEnter, none, out);
  } else if (b == 0) {
    EmitCtrlCharacter('2', CtrlOnly(), out);
  } else if (b <= 26) {
    EmitCtrlCharacter(U'a' + b - 1, CtrlOnly(), out);
  } else if (b < 32) {
    constexpr char kKeys[] = {'\\', ']', '6', '-'};  // 28-31
    // ESC, 27, was taken by the first test, so the index runs from 0 to 3: byte 30 gives Ctrl+6.
    EmitCtrlCharacter(static_cast<char32_t>(kKeys[b - 28]), CtrlOnly(), out);
  } else if (b < 127) {
    EmitCharacter(b, none, out);
  } else if (!eight_bit_) {
    StartUtf8(b, false);
  } else if (b >= 0xA0) {
    // In this mode 0x80 to 0x9F, control codes in Latin-1, give nothing.
    EmitText(b, 0, out);  // Latin-1 is the first 256 characters of Unicode
  }
}

void KeyDecoder::Escape(std::uint8_t b, DecodedInput& out) {
  // The default for the branches that finish a key here or drop the byte; those that begin
  // something longer set their own state after it.
  state_ = State::kGround;
  if (b == '[') {
    StartSequence(State::kCsi, false);
  } else if (b == 'O') {
    StartSequence(State::kSs3, false);
  } else if (b == 0x1B) {
    state_ = State::kEscEscape;
  } else if (b >= 0x20 && b < 0x7F) {
    EmitCharacter(b, AltOnly(), out);
  } else if (b >= 0x80 && !eight_bit_) {
    // The character is collected although FinishUtf8 will drop it because of Alt; otherwise its
    // bytes would be read as keys of their own.
    StartUtf8(b, true);
  }
  // Alt with Enter, Tab, Backspace or a control code: no PC key.
}

void KeyDecoder::StartUtf8(std::uint8_t lead, bool alt) {
  // C0 and C1 could begin only overlong forms, and F5 and up only values past U+10FFFF, so neither
  // is a lead byte. For those the state stays as the caller set it.
  if (lead >= 0xC2 && lead <= 0xDF) {
    utf8_length_ = 2;
    utf8_value_ = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    utf8_length_ = 3;
    utf8_value_ = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    utf8_length_ = 4;
    utf8_value_ = lead & 0x07;
  } else {
    return;  // a stray continuation byte or an invalid lead
  }
  utf8_remaining_ = utf8_length_ - 1;
  utf8_alt_ = alt;
  state_ = State::kUtf8;
}

void KeyDecoder::FinishUtf8(DecodedInput& out) {
  // Indexed by length, the smallest value that needs that many bytes: E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t c = utf8_value_;
  if (c < kSmallest[utf8_length_] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
  if (utf8_alt_) return;  // Alt with a character the PC keyboard lacks
  EmitText(c, 0, out);
}

void KeyDecoder::DispatchCsi(std::uint8_t final_byte, DecodedInput& out) {
  const std::string_view text(params_.data(), param_length_);
  // Handled before the overflow check, so a reply with more parameters than fit still counts. A u
  // reply sets its flag only if no c reply came before it.
  if (!text.empty() && text.front() == '?') {
    // Replies to our queries; their parameters do not matter.
    if (final_byte == 'u' && !out.device_attributes_reply) out.kitty_flags_first = true;
    if (final_byte == 'c') out.device_attributes_reply = true;
    return;
  }
  if (overflow_ || intermediates_) return;
  const std::optional<Params> p = ParseParams(text);
  if (!p) return;
  // With a first parameter of 1 the same form is a key: 1;5R is Ctrl+F3, while 12;5R reports row
  // 12, column 5.
  if (final_byte == 'R' && !alt_ && p->count == 2 && p->Get(0) >= 2) {
    // A cursor report below row 1 is never a key.
    if (!out.device_attributes_reply) {
      const CursorReport report{static_cast<int>(p->Get(0)), static_cast<int>(p->Get(1))};
      out.cursor_reports.push_back(report);
      // From the next byte on, bytes above 127 are read singly as Latin-1 and no longer as UTF-8.
      if (report == eight_bit_report_) eight_bit_ = true;
    }
    return;
  }
  std::optional<Mods> m = ParseMods(p->Get(1));
  if (!m) return;
  if (p->Get(1, 1) == 3) return;  // a key release
  if (alt_) m->alt = true;

  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
    case 'P':
    case 'Q':
    case 'R':
    case 'S': {
      if (!IsFirstParamOne(*p)) return;
      constexpr std::string_view kFinals = "ABCDHFPQRS";
      constexpr SpecialKey kKeys[] = {SpecialKey::kUp,   SpecialKey::kDown, SpecialKey::kRight,
                                      SpecialKey::kLeft, SpecialKey::kHome, SpecialKey::kEnd,
                                      SpecialKey::kF1,   SpecialKey::kF2,   SpecialKey::kF3,
                                      SpecialKey::kF4};
      // The case labels are the very characters of kFinals, so find cannot miss; a new label needs
      // an entry in both tables. 1;5C is at index 2: Ctrl+Right.
      EmitSpecial(kKeys[kFinals.find(static_cast<char>(final_byte))], *m, out);
      return;
    }
    case 'Z':
      if (!IsFirstParamOne(*p)) return;
      // The final byte itself stands for Shift+Tab, so Shift is set even when no modifier was
      // sent.
      m->shift = true;
      EmitControl(ControlKey::kTab, *m, out);
      return;
    case 'u':
      // A third field is allowed but not read, and so are sub-fields of the first: the key is
      // taken from its main code alone.
      if (p->count > 3) return;
      EmitKeyCode(p->Get(0), *m, out);
      return;
    case '~':
      // 27;5;97~ is Ctrl+A: here the key code comes last and 27 only marks the form.
      if (p->Get(0) == 27 && p->count == 3) {
        EmitKeyCode(p->Get(2), *m, out);
      } else if (p->count <= 2) {
        EmitTildeKey(p->Get(0), *m, out);
      }
      return;
    case '$':
    case '^':
    case '@':
      // rxvt: Shift, Ctrl, Ctrl+Shift.
      if (p->count != 1) return;
      // So '$' is Shift, '^' is Ctrl and '@' is both: ESC [ 5 ^ gives Ctrl+PgUp.
      m->shift = final_byte != '^';
      m->ctrl = final_byte != '$';
      EmitTildeKey(p->Get(0), *m, out);
      return;
    case 'a':
    case 'b':
    case 'c':
    case 'd': {
      // rxvt: Shift with an arrow.
      if (p->count != 0) return;
      constexpr SpecialKey kArrows[] = {SpecialKey::kUp, SpecialKey::kDown, SpecialKey::kRight,
                                        SpecialKey::kLeft};
      m->shift = true;
      EmitSpecial(kArrows[final_byte - 'a'], *m, out);
      return;
    }
    default:
      return;
  }
}

void KeyDecoder::DispatchSs3(std::uint8_t final_byte, DecodedInput& out) {
  // Sequence marks intermediates for CSI only, so here overflow_ alone tells of lost bytes.
  if (overflow_) return;
  const std::optional<Params> p = ParseParams(std::string_view(params_.data(), param_length_));
  if (!p || p->count > 2) return;
  // Old xterms put the modifier in the only parameter: ESC O 5 P.
  std::optional<Mods> m = ParseMods(p->count == 2 ? p->Get(1) : p->Get(0));
  // With two fields the first must be 1 or empty, as in ESC O 1 ; 5 P, which is Ctrl+F1 like the
  // short form.
  if (!m || (p->count == 2 && p->Get(0) > 1)) return;
  if (alt_) m->alt = true;

  constexpr std::string_view kFinals = "ABCDHFPQRS";
  constexpr SpecialKey kKeys[] = {
      SpecialKey::kUp,  SpecialKey::kDown, SpecialKey::kRight, SpecialKey::kLeft, SpecialKey::kHome,
      SpecialKey::kEnd, SpecialKey::kF1,   SpecialKey::kF2,    SpecialKey::kF3,   SpecialKey::kF4};
  if (const std::size_t i = kFinals.find(static_cast<char>(final_byte));
      i != std::string_view::npos) {
    EmitSpecial(kKeys[i], *m, out);
  } else if (final_byte >= 'a' && final_byte <= 'd' && p->count == 0) {
    // rxvt: Ctrl with an arrow.
    constexpr SpecialKey kArrows[] = {SpecialKey::kUp, SpecialKey::kDown, SpecialKey::kRight,
                                      SpecialKey::kLeft};
    m->ctrl = true;
    EmitSpecial(kArrows[final_byte - 'a'], *m, out);
  } else if (final_byte == 'M') {
    EmitControl(ControlKey::kEnter, *m, out);  // keypad Enter in application mode
  } else if (final_byte >= 'j' && final_byte <= 'y') {
    constexpr std::string_view kKeypad = "*+,-./0123456789";  // j..y
    // u is 11 places after j and gives 5. The comma at l only keeps the places in step:
    // EmitKeypadCharacter does not know it and appends nothing.
    EmitKeypadCharacter(kKeypad[final_byte - 'j'], *m, out);
  }
}

}  // namespace kestrelon::host
