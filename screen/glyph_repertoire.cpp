#include "screen/glyph_repertoire.h"

namespace kestrelon::screen {

namespace {

constexpr std::string_view kUsualSet = "\x1b(B";
constexpr std::string_view kLineDrawingSet = "\x1b(0";
constexpr std::string_view kStraightToFont = "\x1b(U";

constexpr std::uint8_t kFirstBox = 179;  // the box glyphs are 179-218
// The shades, pound, pi, plus-minus, greater and less or equal, degree, bullet and middle dot.
constexpr std::string_view kSymbolCodes = "\xb0\xb1\xb2\x9c\xe3\xf1\xf2\xf3\xf8\xf9\xfa";

// The stand-ins of the glyphs ASCII lacks, one row per repertoire that has no such glyphs.
struct StandInRow {
  std::string_view boxes;    // the box glyphs by the arms they have
  std::string_view symbols;  // those of kSymbolCodes
  bool line_drawing;         // the bytes are in the DEC line-drawing set
};
// DEC line drawing: q - x | l k m j corners, t u v w tees, n cross; the checkerboard a.
constexpr StandInRow kEightBitRow{"xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl", "aaa}{gzyf~~", true};
constexpr StandInRow kWideRow{"|++++++|+++++++++-++++++++-+++++++++++++", ":::??+><o..", false};

GlyphRepertoire::StandIn StandInOf(const StandInRow& row, std::uint8_t code) {
  if (code >= 32 && code < 127) return {static_cast<char>(code), false};
  if (code >= kFirstBox && static_cast<std::size_t>(code - kFirstBox) < row.boxes.size()) {
    return {row.boxes[static_cast<std::size_t>(code - kFirstBox)], row.line_drawing};
  }
  if (const std::size_t symbol = kSymbolCodes.find(static_cast<char>(code));
      symbol != std::string_view::npos) {
    return {row.symbols[symbol], row.line_drawing};
  }
  // The blanks: NUL, the no-break space and the full block (reversed).
  if (code == 0 || code == 255 || code == 219) return {' ', false};
  return {'?', false};
}

// Codes below 32 that the console always takes as controls in byte mode: NUL, BEL, BS to SI,
// CAN, SUB and ESC.
constexpr std::uint32_t kConsoleControls = 0x0d00ff81;

}  // namespace

GlyphRepertoire::StandIn GlyphRepertoire::EightBitStandIn(std::uint8_t code) {
  return StandInOf(kEightBitRow, code);
}

char GlyphRepertoire::WideStandIn(std::uint8_t code) { return StandInOf(kWideRow, code).byte; }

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
  if (encoding_ == host::TerminalEncoding::kUtf8Wide) {
    out += WideStandIn(code);
    return;
  }
  const StandIn stand_in = EightBitStandIn(code);
  Select(out, stand_in.line_drawing ? Set::kLineDrawing : Set::kUsual);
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
  const bool switches = encoding_ == host::TerminalEncoding::kEightBit ||
                        encoding_ == host::TerminalEncoding::kConsoleEightBit;
  return switches ? kUsualSet : std::string_view{};
}

}  // namespace kestrelon::screen
