#pragma once

#include <cstdint>
#include <map>
#include <string>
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

}  // namespace kestrelon::testing
