#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/code_page_437.h"
#include "host/devices.h"

namespace kestrelon::screen {

// The bytes that show the code page 437 glyphs on a terminal, by how it decodes them:
// - UTF-8: each glyph as its Unicode character.
// - A Linux virtual console in byte mode: its font is code page 437, so in the console's
//   straight-to-font mapping (ESC ( U) each glyph is its own code.
// - Any other 8-bit terminal: 7-bit bytes alone, since what it makes of the upper half is its
//   own. ASCII as it is; the box glyphs in the DEC line-drawing set (ESC ( 0), the double lines
//   as the single ones; the shades as its checkerboard; the full block as a blank in reverse
//   video, which shows the glyph's colour; a few symbols the set has; '?' for the rest.
// - UTF-8 with the ambiguous widths two columns: every glyph one column wide, so ASCII alone
//   (its DEC line drawing is two columns wide too). The frames in + - |, the shades as ':', the
//   full block as for 8-bit, '?' for the rest.
// Only the line-drawing stand-ins are sent while that set is selected: a glyph that needs it
// switches to it, any other byte switches back, and so does EndFrame, which the caller also
// calls before an escape sequence of its own, and at the end of each frame.
class GlyphRepertoire {
 public:
  explicit GlyphRepertoire(host::TerminalEncoding encoding = host::TerminalEncoding::kUtf8)
      : encoding_(encoding) {}

  host::TerminalEncoding encoding() const { return encoding_; }

  // The cell is drawn as a blank in reverse video, its foreground showing as the background.
  bool Reversed(std::uint8_t code) const {
    return code == kFullBlock && (encoding_ == host::TerminalEncoding::kEightBit ||
                                  encoding_ == host::TerminalEncoding::kUtf8Wide);
  }

  // Appends what shows the glyph of code.
  void Append(std::string& out, std::uint8_t code) {
    if (encoding_ == host::TerminalEncoding::kUtf8) {
      host::AppendUtf8(out, host::CodePage437ToUnicode(code));
    } else {
      AppendByte(out, code);
    }
  }
  // Appends a character of the screen's own texts (the size hint), which may lie outside code
  // page 437.
  void AppendCharacter(std::string& out, char32_t character);
  // Leaves the terminal in its usual set: at the end of a frame and before any escape sequence.
  void EndFrame(std::string& out);
  // What gives the terminal its usual set back, for a way out in the middle of a frame; empty
  // where nothing changes it.
  std::string_view RestoreSequence() const;

  // How a code shows in an 8-bit terminal other than the virtual console: the byte, and
  // whether it is in the DEC line-drawing set. The full block is a blank (see Reversed).
  struct StandIn {
    char byte = '?';
    bool line_drawing = false;
  };
  static StandIn EightBitStandIn(std::uint8_t code);
  // How a code shows where the ambiguous widths are two columns: one ASCII byte, never in the
  // line-drawing set. The full block is a blank (see Reversed).
  static char WideStandIn(std::uint8_t code);
  // The byte the virtual console shows the code's glyph for in its straight-to-font mapping;
  // '?' for the codes it always takes as controls.
  static char ConsoleByte(std::uint8_t code);

 private:
  static constexpr std::uint8_t kFullBlock = 219;
  enum class Set { kUsual, kLineDrawing, kFont };

  void AppendByte(std::string& out, std::uint8_t code);
  void Select(std::string& out, Set set);

  host::TerminalEncoding encoding_;
  Set set_ = Set::kUsual;  // the terminal's G0 set as the bytes appended leave it
};

}  // namespace kestrelon::screen
