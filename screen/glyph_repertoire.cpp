#include "screen/glyph_repertoire.h"

namespace kestrelon::screen {

namespace {

constexpr std::string_view kUsualSet = "\x1b(B";
constexpr std::string_view kLineDrawingSet = "\x1b(0";
constexpr std::string_view kStraightToFont = "\x1b(U";

// The box glyphs 179-218 by the arms they have, as DEC line drawing: q - x | l k m j corners,
// t u v w tees, n cross.
constexpr std::string_view kBoxes = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
constexpr std::uint8_t kFirstBox = 179;

// Codes below 32 that the console always takes as controls in byte mode: NUL, BEL, BS to SI,
// CAN, SUB and ESC.
constexpr std::uint32_t kConsoleControls = 0x0d00ff81;

}  // namespace

GlyphRepertoire::StandIn GlyphRepertoire::EightBitStandIn(std::uint8_t code) {
  if (code >= 32 && code < 127) return {static_cast<char>(code), false};
  if (code >= kFirstBox && static_cast<std::size_t>(code - kFirstBox) < kBoxes.size()) {
    return {kBoxes[static_cast<std::size_t>(code - kFirstBox)], true};
  }
  switch (code) {
    case 0:
    case 255:  // no-break space
    case kFullBlock:
      return {' ', false};
    case 176:  // the three shades
    case 177:
    case 178:
      return {'a', true};
    case 156:  // pound sign
      return {'}', true};
    case 227:  // pi
      return {'{', true};
    case 241:  // plus-minus
      return {'g', true};
    case 242:  // greater-than or equal
      return {'z', true};
    case 243:  // less-than or equal
      return {'y', true};
    case 248:  // degree sign
      return {'f', true};
    case 249:  // bullet operator and middle dot
    case 250:
      return {'~', true};
    default:
      return {'?', false};
  }
}

char GlyphRepertoire::ConsoleByte(std::uint8_t code) {
  if (code == 0) return ' ';
  if (code < 32 && ((kConsoleControls >> code) & 1) != 0) return '?';
  if (code == 127 || code == 128 + 27) return '?';  // DEL, and CSI in its 8-bit form
  return static_cast<char>(code);
}

void GlyphRepertoire::Select(std::string& out, Set set) {
  if (set_ == set) return;
  switch (set) {
    case Set::kUsual:
      out += kUsualSet;
      break;
    case Set::kLineDrawing:
      out += kLineDrawingSet;
      break;
    case Set::kFont:
      out += kStraightToFont;
      break;
  }
  set_ = set;
}

void GlyphRepertoire::AppendByte(std::string& out, std::uint8_t code) {
  if (encoding_ == host::TerminalEncoding::kConsoleEightBit) {
    const char byte = ConsoleByte(code);
    // ASCII is the same in both mappings.
    if (code < 32 || code >= 127) Select(out, Set::kFont);
    out += byte;
    return;
  }
  const StandIn stand_in = EightBitStandIn(code);
  // The line-drawing set differs from ASCII only from 0x5F on.
  if (stand_in.line_drawing) {
    Select(out, Set::kLineDrawing);
  } else if (stand_in.byte >= 0x5F) {
    Select(out, Set::kUsual);
  }
  out += stand_in.byte;
}

void GlyphRepertoire::AppendCharacter(std::string& out, char32_t character) {
  if (encoding_ == host::TerminalEncoding::kUtf8) {
    host::AppendUtf8(out, character);
    return;
  }
  if (character == U'\u00D7') character = U'x';  // the multiplication sign of "80×25"
  const int code = host::UnicodeToCodePage437(character);
  AppendByte(out, code < 0 ? std::uint8_t{'?'} : static_cast<std::uint8_t>(code));
}

void GlyphRepertoire::EndFrame(std::string& out) { Select(out, Set::kUsual); }

std::string_view GlyphRepertoire::RestoreSequence() const {
  return encoding_ == host::TerminalEncoding::kUtf8 ? std::string_view{} : kUsualSet;
}

}  // namespace kestrelon::screen
