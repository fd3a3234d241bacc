#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace kestrelon::testing {

// The 25 rows of a screen as UTF-8 glyph text, 80 glyphs a row.
std::vector<std::string> GlyphRows(const screen::CellGrid& cells);

// The 25 rows of a screen's attributes, one key character a cell from keys (key -> attribute
// byte), '?' where no key fits.
std::vector<std::string> AttributeRows(const screen::CellGrid& cells,
                                       const std::map<char, std::uint8_t>& keys);

// The 25 rows of a screen's attributes as two hex digits a cell (background and blink, then
// foreground: "1F" is bright white on blue), for screens without a key table.
std::vector<std::string> AttributeHexRows(const screen::CellGrid& cells);

// Rows as a block of lines "NN|row|", numbered from 1, for readable failure messages.
std::string NumberedRows(const std::vector<std::string>& rows);

// The UTF-8 character at text[*at], moving *at past it; a malformed byte reads as U+FFFD.
char32_t NextUtf8Character(std::string_view text, std::size_t* at);

// One cell as a terminal emulator shows it, colours as ANSI indices 0-15 (negative: the
// terminal's default or a colour outside the 16).
struct ShownCell {
  char32_t character = U' ';
  int foreground = -1;
  int background = -1;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

// The console attribute byte that shows as the cell does, or -1 when none does.
int ConsoleAttributeOf(const ShownCell& cell);

// Compares the part of expected that fits rows x columns with what cell_at (1-based) shows,
// glyph and attribute; row_text, when given, prints each row that differs as shown.
::testing::AssertionResult ShowsGrid(const screen::CellGrid& expected, int rows, int columns,
                                     const std::function<ShownCell(int, int)>& cell_at,
                                     const std::function<std::string(int)>& row_text = nullptr);

}  // namespace kestrelon::testing
