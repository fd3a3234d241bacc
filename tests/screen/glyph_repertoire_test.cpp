#include "screen/glyph_repertoire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/code_page_437.h"

namespace kestrelon::screen {
namespace {

using host::TerminalEncoding;

// Ending the frame is part of the result: a set still switched on after the last code is switched
// back there, so the output carries that closing sequence.
std::string Bytes(TerminalEncoding encoding, std::string_view codes) {
  GlyphRepertoire glyphs(encoding);
  std::string out;
  // Where char is signed, the byte 0xC9 is negative; the cast makes it code 201 again.
  for (const char code : codes) glyphs.Append(out, static_cast<std::uint8_t>(code));
  glyphs.EndFrame(out);
  return out;
}

TEST(GlyphRepertoireTest, Utf8IsTheUnicodeCharacterOfEveryCode) {
  for (int code = 0; code < 256; ++code) {
    std::string want;
    host::AppendUtf8(want, host::CodePage437ToUnicode(static_cast<std::uint8_t>(code)));
    // The string is built with an explicit length of one, so code 0 is passed as a real code
    // rather than ending the text.
    EXPECT_EQ(Bytes(TerminalEncoding::kUtf8, std::string(1, static_cast<char>(code))), want)
        << code;
  }
  EXPECT_TRUE(GlyphRepertoire().RestoreSequence().empty());
  EXPECT_FALSE(GlyphRepertoire().Reversed(219));
}

// The program's glyphs on an 8-bit terminal, as the DEC line-drawing set has them.
TEST(GlyphRepertoireTest, EightBitStandInsOfTheProgramsGlyphs) {
  // The flag separates equal bytes: code 196 gives 'q' in line drawing, while the letter 'q' gives
  // the same byte in the usual set.
  struct Case {
    std::uint8_t code;
    char byte;
    bool line_drawing;
  };
  constexpr Case kCases[] = {
      {179, 'x', true},  {186, 'x', true}, {196, 'q', true}, {205, 'q', true},  {218, 'l', true},
      {201, 'l', true},  {191, 'k', true}, {187, 'k', true}, {192, 'm', true},  {200, 'm', true},
      {217, 'j', true},  {188, 'j', true}, {176, 'a', true}, {219, ' ', false}, {'A', 'A', false},
      {'q', 'q', false}, {32, ' ', false},
  };
  for (const Case& c : kCases) {
    const GlyphRepertoire::StandIn stand_in = GlyphRepertoire::EightBitStandIn(c.code);
    EXPECT_EQ(stand_in.byte, c.byte) << int{c.code};
    EXPECT_EQ(stand_in.line_drawing, c.line_drawing) << int{c.code};
  }
  const GlyphRepertoire glyphs(TerminalEncoding::kEightBit);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(glyphs.Reversed(static_cast<std::uint8_t>(code)), code == 219) << code;
    const char byte = GlyphRepertoire::EightBitStandIn(static_cast<std::uint8_t>(code)).byte;
    EXPECT_TRUE(byte >= 32 && byte < 127) << code;
  }
  EXPECT_EQ(glyphs.RestoreSequence(), "\x1b(B");
}

TEST(GlyphRepertoireTest, EightBitSendsOnlyStandInsInLineDrawing) {
  // ╔═╗ A║ Done: a letter or a blank after a frame glyph goes out in the usual set, even one
  // that line drawing happens to show alike.
  EXPECT_EQ(Bytes(TerminalEncoding::kEightBit, "\xc9\xcd\xbb A\xba Done \xb0\xb0P\xdb"),
            "\x1b(0lqk\x1b(B A\x1b(0x\x1b(B Done \x1b(0aa\x1b(BP ");
  EXPECT_EQ(Bytes(TerminalEncoding::kEightBit, "Done"), "Done") << "ASCII alone switches nothing";
}

// Where the ambiguous widths are two columns: one ASCII byte for every code, no set switched.
TEST(GlyphRepertoireTest, WideStandInsAreOneColumnEverywhere) {
  struct Case {
    std::uint8_t code;
    char byte;
  };
  constexpr Case kCases[] = {
      {179, '|'}, {186, '|'}, {196, '-'}, {205, '-'}, {201, '+'}, {187, '+'}, {200, '+'},
      {188, '+'}, {218, '+'}, {191, '+'}, {192, '+'}, {217, '+'}, {197, '+'}, {204, '+'},
      {176, ':'}, {177, ':'}, {178, ':'}, {219, ' '}, {'A', 'A'}, {'q', 'q'}, {130, '?'},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(GlyphRepertoire::WideStandIn(c.code), c.byte) << int{c.code};
  const GlyphRepertoire glyphs(TerminalEncoding::kUtf8Wide);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(glyphs.Reversed(static_cast<std::uint8_t>(code)), code == 219) << code;
    const char byte = GlyphRepertoire::WideStandIn(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(byte >= 32 && byte < 127) << code;
  }
  // The last space stands for code 219; 0xB0 before it is code 176 and becomes ':'.
  EXPECT_EQ(Bytes(TerminalEncoding::kUtf8Wide, "\xc9\xcd\xbb\xba Done \xb0\xdb"), "+-+| Done : ");
  EXPECT_TRUE(glyphs.RestoreSequence().empty());
}

TEST(GlyphRepertoireTest, ConsoleWritesTheCodesThemselvesInItsFontMapping) {
  // Once the font mapping is on, the space and '%' after the glyphs go out without switching back;
  // only the end of the frame adds the closing sequence.
  EXPECT_EQ(Bytes(TerminalEncoding::kConsoleEightBit, "Done \xc9\xcd\xbb\xdb\xb0 %"),
            "Done \x1b(U\xc9\xcd\xbb\xdb\xb0 %\x1b(B");
  EXPECT_EQ(Bytes(TerminalEncoding::kConsoleEightBit, "Done"), "Done");
  // What the console always takes as controls never reaches it.
  for (const int code : {7, 8, 10, 13, 27, 127, 155}) {
    EXPECT_EQ(GlyphRepertoire::ConsoleByte(static_cast<std::uint8_t>(code)), '?') << code;
  }
  EXPECT_EQ(GlyphRepertoire::ConsoleByte(1), '\x01') << "a glyph of the font";
  EXPECT_EQ(GlyphRepertoire::ConsoleByte(0), ' ');
  const GlyphRepertoire glyphs(TerminalEncoding::kConsoleEightBit);
  EXPECT_FALSE(glyphs.Reversed(219));
  EXPECT_EQ(glyphs.RestoreSequence(), "\x1b(B");
}

TEST(GlyphRepertoireTest, HintCharactersOutsideTheRepertoire) {
  for (const TerminalEncoding encoding :
       {TerminalEncoding::kEightBit, TerminalEncoding::kConsoleEightBit,
        TerminalEncoding::kUtf8Wide}) {
    GlyphRepertoire glyphs(encoding);
    std::string out;
    for (const char32_t c : std::u32string_view(U"80\u00D724 \u2603"))
      glyphs.AppendCharacter(out, c);
    glyphs.EndFrame(out);
    EXPECT_EQ(out, "80x24 ?");
  }
}

}  // namespace
}  // namespace kestrelon::screen
