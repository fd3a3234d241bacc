/*
 * Turns cells into glyphs and colours for one blink phase and finds the rectangle that differs
 * from the frame before. Update records the new cells as it compares them, so a rectangle the
 * caller does not write is not reported again until its cells change or Invalidate is called.
 */
#include "screen/cell_frame.h"

#include <algorithm>

#include "host/code_page_437.h"

namespace kestrelon::screen {

namespace {
constexpr std::uint8_t kBlinkBit = 0x80;
}  // namespace

GlyphCell ShowCell(Cell cell, bool blink_on) {
  const auto attribute = static_cast<std::uint8_t>(cell.attribute & ~kBlinkBit);
  if ((cell.attribute & kBlinkBit) != 0 && !blink_on) return {u' ', attribute};
  return {static_cast<char16_t>(host::CodePage437ToUnicode(cell.code)), attribute};
}

CellRect CellFrame::Update(const CellGrid& cells, int rows, int columns, bool blink_on) {
  rows = std::clamp(rows, 0, kRows);
  columns = std::clamp(columns, 0, kColumns);
  // Starts inside out, so the first changed cell sets all four edges. Changes at row 2, column 5
  // and row 4, column 1 give top 2, left 1, bottom 4, right 5.
  CellRect changed{.top = rows, .left = columns, .bottom = -1, .right = -1};
  for (int row = 0; row < rows; ++row) {
    const auto r = static_cast<std::size_t>(row);
    for (int column = 0; column < columns; ++column) {
      const auto c = static_cast<std::size_t>(column);
      const GlyphCell cell = ShowCell(cells[r][c], blink_on);
      if (valid_ && cell == shown_[r][c]) continue;
      shown_[r][c] = cell;
      changed.top = std::min(changed.top, row);
      changed.bottom = std::max(changed.bottom, row);
      changed.left = std::min(changed.left, column);
      changed.right = std::max(changed.right, column);
    }
  }
  valid_ = true;
  // Gives every empty result the same default value, whatever the visible size.
  if (changed.Empty()) return {};
  return changed;
}

bool HasBlinkingCells(const CellGrid& cells) {
  return std::any_of(cells.begin(), cells.end(), [](const auto& row) {
    return std::any_of(row.begin(), row.end(),
                       [](const Cell& cell) { return (cell.attribute & kBlinkBit) != 0; });
  });
}

}  // namespace kestrelon::screen
