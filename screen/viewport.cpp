#include "screen/viewport.h"

#include <algorithm>
#include <utility>

namespace kestrelon::screen {

namespace {

std::u32string DecimalText(int value) {
  std::u32string digits;
  do {
    digits.insert(digits.begin(), static_cast<char32_t>(U'0' + value % 10));
    value /= 10;
  } while (value > 0);
  return digits;
}

}  // namespace

void Viewport::Resize(int rows, int columns) {
  rows = std::max(rows, 0);
  columns = std::max(columns, 0);
  const bool changed = size_known_ && (rows != window_rows_ || columns != window_columns_);
  size_known_ = true;
  window_rows_ = rows;
  window_columns_ = columns;
  if (changed) clear_due_ = true;
}

void Viewport::Present(const CellGrid& cells) {
  ended_ = false;
  if (!AllCellsEqual(cells)) {
    cleared_known_ = false;
    return;
  }
  const Cell cell = cells[0][0];
  if (!(cleared_known_ && cell == cleared_cell_)) clear_due_ = true;
  cleared_known_ = true;
  cleared_cell_ = cell;
}

bool Viewport::TakeClear() { return std::exchange(clear_due_, false) && Larger(); }

void Viewport::End() {
  ended_ = true;
  cleared_known_ = false;
  clear_due_ = false;
}

int Viewport::visible_rows() const { return std::min(window_rows_, kRows); }
int Viewport::visible_columns() const { return std::min(window_columns_, kColumns); }

int Viewport::hint_row() const {
  const bool smaller = window_rows_ < kRows || window_columns_ < kColumns;
  if (!shows_hint_ || ended_ || !smaller || window_rows_ < 1 || window_columns_ < 1) return 0;
  return std::min(window_rows_, kRows + 1);
}

int Viewport::screen_rows() const {
  const int hint = hint_row();
  return hint != 0 && hint <= kRows ? hint - 1 : visible_rows();
}

std::u32string Viewport::Hint() const {
  if (hint_row() == 0) return {};
  std::u32string text = U"Terminal is " + DecimalText(window_columns_) + U"\u00D7" +
                        DecimalText(window_rows_) + U": Kestrelon needs 80\u00D725";
  text.resize(static_cast<std::size_t>(visible_columns()), U' ');
  return text;
}

Viewport::Position Viewport::CursorAt(int row, int column) const {
  return {std::clamp(row, 1, std::max(visible_rows(), 1)),
          std::clamp(column, 1, std::max(visible_columns(), 1))};
}

}  // namespace kestrelon::screen
