/*
 * Turns console screens into readable text and compares them with what a terminal shows. The row
 * functions render the code or attribute byte of each cell, one string a row. ShowsGrid asks a
 * callback for each shown cell, has ConsoleAttributeOf turn its ANSI colours into an attribute
 * byte, and matches that and the glyph against the expected cell.
 */
#include "support/screen_text.h"

#include <algorithm>
#include <sstream>

#include "host/code_page_437.h"

namespace kestrelon::testing {

std::vector<std::string> GlyphRows(const screen::CellGrid& cells) {
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (const screen::Cell& cell : row)
      host::AppendUtf8(text, host::CodePage437ToUnicode(cell.code));
    rows.push_back(std::move(text));
  }
  return rows;
}

std::vector<std::string> AttributeRows(const screen::CellGrid& cells,
                                       const std::map<char, std::uint8_t>& keys) {
  std::map<std::uint8_t, char> key_of;
  // Turns the table round for lookup by attribute. emplace keeps the first entry, so of two keys
  // for one attribute the smaller character wins.
  for (const auto& [key, attribute] : keys) key_of.emplace(attribute, key);
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (const screen::Cell& cell : row) {
      const auto found = key_of.find(cell.attribute);
      text += found == key_of.end() ? '?' : found->second;
    }
    rows.push_back(std::move(text));
  }
  return rows;
}

std::vector<std::string> AttributeHexRows(const screen::CellGrid& cells) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (const screen::Cell& cell : row) {
      text += kHex[cell.attribute >> 4];
      text += kHex[cell.attribute & 0x0F];
    }
    rows.push_back(std::move(text));
  }
  return rows;
}

std::string NumberedRows(const std::vector<std::string>& rows) {
  std::string block;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    if (number.size() < 2) block += '0';
    block += number;
    block += '|';
    block += rows[i];
    block += "|\n";
  }
  return block;
}

// The caller must make sure that *at is inside the text. Each return moves *at on by at least one
// byte, so a loop over malformed input still ends. E2 96 88 starts with c = 2, then takes in 0x16
// and 0x08 to give U+2588.
char32_t NextUtf8Character(std::string_view text, std::size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  int extra = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    ++*at;
    return U'\uFFFD';
  }
  // A sequence cut off by the end of the text takes the rest with it as one U+FFFD.
  if (*at + extra >= text.size()) {
    *at = text.size();
    return U'\uFFFD';
  }
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) {
      // Skips just the lead byte, so the byte that broke the sequence is decoded afresh.
      ++*at;
      return U'\uFFFD';
    }
    c = (c << 6) | (next & 0x3F);
  }
  *at += extra + 1;
  return c;
}

int ConsoleAttributeOf(const ShownCell& cell) {
  // ANSI colour number -> console colour number.
  static constexpr int kConsoleColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Bit 7 of the attribute is blink, which leaves three bits for the background, so 8 to 15 cannot
  // be expressed there.
  if (cell.foreground < 0 || cell.background < 0 || cell.background > 7 || cell.bold ||
      cell.reverse) {
    return -1;
  }
  // Bit 3 is brightness in both numberings; only the low three bits need the table, which swaps
  // red and blue. Foreground 15 on background 4 gives 1 * 16 + 15 = 31, or 159 with blink.
  const int foreground = (cell.foreground & 8) | kConsoleColor[cell.foreground & 7];
  const int background = kConsoleColor[cell.background];
  return background * 16 + foreground + (cell.blink ? 128 : 0);
}

::testing::AssertionResult ShowsGrid(const screen::CellGrid& expected, int rows, int columns,
                                     const std::function<ShownCell(int, int)>& cell_at,
                                     const std::function<std::string(int)>& row_text) {
  std::ostringstream differences;
  std::vector<int> differing_rows;
  int count = 0;
  for (int row = 1; row <= std::min(rows, screen::kRows); ++row) {
    for (int column = 1; column <= std::min(columns, screen::kColumns); ++column) {
      const screen::Cell want = expected[row - 1][column - 1];
      const ShownCell got = cell_at(row, column);
      const char32_t glyph = host::CodePage437ToUnicode(want.code);
      const int attribute = ConsoleAttributeOf(got);
      // An attribute of -1 equals no byte, so a cell with colours the console lacks counts as
      // different even if its glyph fits.
      if (got.character == glyph && attribute == want.attribute) continue;
      if (differing_rows.empty() || differing_rows.back() != row) differing_rows.push_back(row);
      if (++count <= 10) {
        differences << "\n  row " << row << " column " << column << ": want U+" << std::hex
                    << static_cast<std::uint32_t>(glyph) << std::dec << " attribute "
                    << int{want.attribute} << ", got U+" << std::hex
                    << static_cast<std::uint32_t>(got.character) << std::dec << " attribute "
                    << attribute << " (fg " << got.foreground << " bg " << got.background
                    << (got.blink ? " blink" : "") << (got.bold ? " bold" : "")
                    << (got.reverse ? " reverse" : "") << ")";
      }
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  if (row_text) {
    differences << "\n  rows that differ, as shown:";
    for (const int row : differing_rows)
      differences << "\n  " << row << "|" << row_text(row) << "|";
  }
  return ::testing::AssertionFailure() << count << " cells differ" << differences.str();
}

}  // namespace kestrelon::testing
