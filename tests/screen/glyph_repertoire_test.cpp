#include "screen/glyph_repertoire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/code_page_437.h"

namespace kestrelon::screen {
namespace {

using host::TerminalEncoding;

// Uses a new repertoire for each call, so no selected set carries over and the result holds every
// switch the codes cause, including the final return.
std::string Bytes(TerminalEncoding encoding, std::string_view codes) {
  GlyphRepertoire glyphs(encoding);
  std::string out;
  for (const char code : codes) glyphs.Append(out, static_cast<std::uint8_t>(code));
  glyphs.EndFrame(out);
  return out;
}

TEST(GlyphRepertoireTest, Utf8IsTheUnicodeCharacterOfEveryCode) {
  for (int code = 0; code < 256; ++code) {
    std::string want;
    host::AppendUtf8(want, host::CodePage437ToUnicode(static_cast<std::uint8_t>(code)));
    EXPECT_EQ(Bytes(TerminalEncoding::kUtf8, std::string(1, static_cast<char>(code))), want)
        << code;
  }
  // UTF-8 selects no other set, so there is nothing to restore, and 219 has a character of its own
  // and needs no reversed colours.
  EXPECT_TRUE(GlyphRepertoire().RestoreSequence().empty());
  EXPECT_FALSE(GlyphRepertoire().Reversed(219));
}

// The program's glyphs on an 8-bit terminal, as the DEC line-drawing set has them.
TEST(GlyphRepertoireTest, EightBitStandInsOfTheProgramsGlyphs) {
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

TEST(GlyphRepertoireTest, EightBitSwitchesSetsOnlyWhereTheyDiffer) {
  // ╔═╗ A║ q: line drawing for the frame; A and the blank are the same in both sets, q is not.
  EXPECT_EQ(Bytes(TerminalEncoding::kEightBit, "\xc9\xcd\xbb A\xba q\xdb"),
            "\x1b(0lqk Ax \x1b(Bq ");
  EXPECT_EQ(Bytes(TerminalEncoding::kEightBit, "Done"), "Done") << "ASCII alone switches nothing";
}

TEST(GlyphRepertoireTest, ConsoleWritesTheCodesThemselvesInItsFontMapping) {
  // Once the font mapping is selected, the blank and the % cause no switch back; the return to
  // ASCII comes from EndFrame.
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
       {TerminalEncoding::kEightBit, TerminalEncoding::kConsoleEightBit}) {
    GlyphRepertoire glyphs(encoding);
    std::string out;
    for (const char32_t c : std::u32string_view(U"80\u00D724 \u2603"))
      glyphs.AppendCharacter(out, c);
    glyphs.EndFrame(out);
    // The multiplication sign becomes x and the snowman becomes ?. Both are plain ASCII, so no
    // switch sequence appears in either encoding.
    EXPECT_EQ(out, "80x24 ?");
  }
}

}  // namespace
}  // namespace kestrelon::screen
