#pragma once

#include <array>
#include <cstdint>

#include "screen/console.h"

namespace kestrelon::screen {

// One cell as a screen with no blink attribute shows it: the glyph as a UTF-16 unit (every
// code page 437 glyph has one) and colours 0-15 on 0-7, the attribute byte's low seven bits.
struct GlyphCell {
  char16_t glyph = u' ';
  std::uint8_t attribute = 7;

  friend bool operator==(const GlyphCell&, const GlyphCell&) = default;
};

using GlyphGrid = std::array<std::array<GlyphCell, kColumns>, kRows>;

// Rows and columns from 0, both ends included; empty when bottom < top.
struct CellRect {
  int top = 0;
  int left = 0;
  int bottom = -1;
  int right = -1;

  bool Empty() const { return bottom < top || right < left; }
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// A cell as shown in one phase of the blink: a blinking cell is blank in its off phase, in its
// own colours, as on a PC text screen.
GlyphCell ShowCell(Cell cell, bool blink_on);

// What a cell screen without a blink attribute (the Windows console) shows of the console's
// cells, and what it holds already, so that only the rectangle that changed is written. The
// screen shows the top-left rows x columns of the 25 x 80; cells outside are never written.
class CellFrame {
 public:
  // Makes the frame show cells in the blink phase and returns the smallest rectangle, inside
  // the visible rows x columns, holding every cell that changed; the caller then writes that
  // rectangle from shown().
  CellRect Update(const CellGrid& cells, int rows, int columns, bool blink_on);
  // What the screen holds is unknown (it was resized or moved): the next update covers every
  // visible cell.
  void Invalidate() { valid_ = false; }
  const GlyphGrid& shown() const { return shown_; }

 private:
  GlyphGrid shown_{};
  bool valid_ = false;
};

// True when some cell blinks.
bool HasBlinkingCells(const CellGrid& cells);

}  // namespace kestrelon::screen
