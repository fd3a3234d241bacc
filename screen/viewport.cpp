#include "screen/viewport.h"

#include <algorithm>
#include <array>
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

std::u32string HintText(int rows, int columns) {
  const std::u32string size = DecimalText(columns) + U"\u00D7" + DecimalText(rows);
  const std::u32string need = U"80\u00D725";
  const std::array<std::u32string, 4> forms = {
      U"Terminal is " + size + U": Kestrelon needs " + need, size + U": needs " + need,
      U"needs " + need, need};
  for (const std::u32string& form : forms) {
    if (form.size() <= static_cast<std::size_t>(std::clamp(columns, 0, kColumns))) return form;
  }
  return {};
}

Viewport::Window Viewport::WholeBuffer(int rows, int columns) {
  rows = std::max(rows, 0);
  columns = std::max(columns, 0);
  return {rows, columns, 0, 0, rows, columns};
}

void Viewport::Present(const CellGrid& cells, int cursor_row, int cursor_column) {
  ended_ = false;
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  if (!AllCellsEqual(cells)) {
    cleared_known_ = false;
    return;
  }
  const Cell cell = cells[0][0];
  if (!(cleared_known_ && cell == cleared_cell_)) clear_due_ = true;
  cleared_known_ = true;
  cleared_cell_ = cell;
}

void Viewport::Forget() {
  known_ = false;
  forgot_ = true;
  parked_.reset();
}

Viewport::Layout Viewport::LayoutFor(int rows, int columns) const {
  Layout layout;
  const int visible_rows = std::min(rows, kRows);
  layout.screen_columns = std::min(columns, kColumns);
  const bool smaller = rows < kRows || columns < kColumns;
  if (shows_hint_ && !ended_ && smaller && rows >= 1 && columns >= 1) {
    layout.hint_row = std::min(rows, kRows + 1);
  }
  layout.screen_rows =
      layout.hint_row != 0 && layout.hint_row <= kRows ? layout.hint_row - 1 : visible_rows;
  return layout;
}

Viewport::Position Viewport::CursorIn(const Window& window) const {
  const int rows = std::min({window.rows, kRows, owned_rows_});
  const int columns =
      std::min({window.columns, kColumns, std::max(window.buffer_columns - left_, 0)});
  return {std::clamp(cursor_row_, 1, std::max(rows, 1)),
          std::clamp(cursor_column_, 1, std::max(columns, 1))};
}

Viewport::Position Viewport::LeaveCursor() const {
  if (cursor_row_ >= kRows) return CursorIn(window_);
  return {std::max(std::min({window_.rows, kRows, owned_rows_}), 1), 1};
}

// The area stays on the rows and columns it took; whether the window follows it, and whether
// this change of the window asks for everything anew.
void Viewport::Take(const Window& window, Plan& plan) {
  if (!placed_) {
    placed_ = true;
    top_ = window.top;
    left_ = window.left;
    taken_rows_ = window.rows;
    following_ = true;
    drawn_.assign(static_cast<std::size_t>(std::max(taken_rows_, 0)), 0);
    return;
  }
  // Where the window stands when nobody but the console moved it since the last plan: the
  // console only holds it inside the buffer. Anywhere else, the user moved it, and the window
  // follows again only where the user put it back on the area.
  const int expected_top =
      std::clamp(window_.top, 0, std::max(window.buffer_rows - window.rows, 0));
  const int expected_left =
      std::clamp(window_.left, 0, std::max(window.buffer_columns - window.columns, 0));
  // The nearest the window can stand to the area's top left.
  const int top = std::clamp(top_, 0, std::max(window.buffer_rows - window.rows, 0));
  const int left = std::clamp(left_, 0, std::max(window.buffer_columns - window.columns, 0));
  if (window.top != expected_top || window.left != expected_left) {
    following_ = window.top == top && window.left == left;
  }
  plan.move_window = following_ && (window.top != top || window.left != left);
  plan.window_top = top;
  plan.window_left = left;
  const bool resized = window.rows != window_.rows || window.columns != window_.columns ||
                       window.buffer_rows != window_.buffer_rows ||
                       window.buffer_columns != window_.buffer_columns;
  if (!resized) return;
  known_ = false;
  clear_due_ = true;  // whatever stood beside the screen in a larger window is cleared
  parked_.reset();
}

Viewport::Plan Viewport::Update(const Window& seen) {
  Plan plan;
  Window window = seen;
  window.rows = std::max(window.rows, 0);
  window.columns = std::max(window.columns, 0);
  Take(window, plan);
  if (plan.move_window) {
    window.top = plan.window_top;
    window.left = plan.window_left;
  }
  if (window.top == top_ && window.left == left_ && window.rows > taken_rows_) {
    // The window shows rows beyond the area from its top: they become the screen's.
    taken_rows_ = window.rows;
    known_ = false;
    clear_due_ = true;
  }
  // Where the buffer no longer holds them all, the screen keeps the top rows that it does.
  owned_rows_ = std::min(taken_rows_, std::max(window.buffer_rows - top_, 0));
  drawn_.resize(static_cast<std::size_t>(std::max(owned_rows_, 0)), 0);
  window_ = window;
  plan.top = top_;
  plan.left = left_;

  // The room the screen has: as much of the window's size as the buffer holds of the area. A
  // buffer that cuts the screen short makes a small window of it, with the hint.
  const int buffer_columns = std::max(window.buffer_columns - left_, 0);
  const int layout_rows = std::min(window.rows, owned_rows_);  // rows the screen may write
  const int layout_columns = std::min(window.columns, buffer_columns);
  const Layout layout = LayoutFor(layout_rows, layout_columns);
  plan.screen_rows = layout.screen_rows;
  plan.screen_columns = layout.screen_columns;
  const bool larger = window.rows > kRows || window.columns > kColumns;
  const bool clear_due = std::exchange(clear_due_, false);
  if (forgot_ || (clear_due && larger)) {
    plan.clear_rows = layout_rows;
    known_ = false;
    // A window that forgot everything is its whole buffer; a cleared one keeps what stands
    // beyond its columns.
    for (std::size_t row = 0; row < drawn_.size(); ++row) {
      if (forgot_ || (static_cast<int>(row) < layout_rows && drawn_[row] <= window.columns)) {
        drawn_[row] = 0;
      }
    }
  }

  const int hint_row = layout.hint_row;
  std::u32string hint;
  if (hint_row != 0) {
    hint = HintText(layout_rows, layout_columns);
    hint.resize(static_cast<std::size_t>(layout.screen_columns), U' ');
  }
  if (hint_drawn_ != 0 && hint_drawn_ != hint_row && hint_drawn_ <= plan.screen_rows) {
    plan.repaint_row = hint_drawn_;  // the screen's own row where the hint stood
  }
  if (hint_row != 0 && (!known_ || hint_row != hint_drawn_ || hint != hint_text_)) {
    plan.hint_row = hint_row;
    plan.hint = hint;
  }
  hint_drawn_ = hint_row;
  hint_text_ = hint;
  plan.repaint = !known_;

  // Cells drawn that this layout does not draw again go back to the window's colours, in the
  // window or beyond it, as far as the buffer reaches.
  for (int row = 0; row < owned_rows_; ++row) {
    int target = 0;
    if (row < plan.screen_rows) {
      target = plan.screen_columns;
    } else if (row + 1 == hint_row) {
      target = layout.screen_columns;
    }
    int& drawn = drawn_[static_cast<std::size_t>(row)];
    const int first = row < plan.clear_rows ? std::max(target, window.columns) : target;
    const int last = std::min(drawn, buffer_columns);
    if (last > first) plan.clears.push_back({row + 1, first + 1, last});
    drawn = target;
  }

  // The hidden cursor waits at the console's cursor, so that any way out leaves it there; only
  // where the window shows it, as a console scrolls its window to the cursor.
  const Position park = CursorIn(window);
  const int park_row = top_ + park.row - 1;
  const int park_column = left_ + park.column - 1;
  if (park_row >= window.top && park_row < window.top + window.rows && park_column >= window.left &&
      park_column < window.left + window.columns) {
    plan.park = park;
    plan.park_moved = parked_ != park;
    parked_ = park;
  }
  known_ = true;
  forgot_ = false;
  return plan;
}

Viewport::Plan Viewport::End(const Window& window, int cursor_row, int cursor_column) {
  ended_ = true;
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  clear_due_ = false;
  Plan plan = Update(window);
  plan.end = LeaveCursor();
  parked_ = plan.end;
  cleared_known_ = false;
  return plan;
}

}  // namespace kestrelon::screen
