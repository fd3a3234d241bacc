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

Viewport::Layout Viewport::LayoutFor(const Window& window) const {
  Layout layout;
  const int visible_rows = std::min(window.rows, kRows);
  layout.screen_columns = std::min(window.columns, kColumns);
  const bool smaller = window.rows < kRows || window.columns < kColumns;
  if (shows_hint_ && !ended_ && smaller && window.rows >= 1 && window.columns >= 1) {
    layout.hint_row = std::min(window.rows, kRows + 1);
  }
  layout.screen_rows =
      layout.hint_row != 0 && layout.hint_row <= kRows ? layout.hint_row - 1 : visible_rows;
  return layout;
}

Viewport::Position Viewport::CursorIn(const Window& window) const {
  return {std::clamp(cursor_row_, 1, std::max(std::min(window.rows, kRows), 1)),
          std::clamp(cursor_column_, 1, std::max(std::min(window.columns, kColumns), 1))};
}

Viewport::Position Viewport::LeaveCursor() const {
  if (cursor_row_ >= kRows) return CursorIn(window_);
  return {std::max(std::min(window_.rows, kRows), 1), 1};
}

// Where the area stands after this change of the window, and whether the window follows it.
void Viewport::Take(const Window& window, Plan& plan) {
  if (!placed_) {
    placed_ = true;
    top_ = window.top;
    left_ = window.left;
    owned_rows_ = window.rows;
    drawn_.assign(static_cast<std::size_t>(std::max(owned_rows_, 0)), 0);
    return;
  }
  const bool resized = window.rows != window_.rows || window.columns != window_.columns ||
                       window.buffer_rows != window_.buffer_rows ||
                       window.buffer_columns != window_.buffer_columns;
  if (!resized) return;
  // The window follows only where the user left it on the area; a console that moved it while
  // resizing leaves it on some of the area's rows.
  const bool follow = home_ && window.top < top_ + owned_rows_ && top_ < window.top + window.rows;
  const int top = std::clamp(top_, 0, std::max(window.buffer_rows - window.rows, 0));
  const int left = std::clamp(left_, 0, std::max(window.buffer_columns - window.columns, 0));
  if (top < top_) {
    // Held inside the buffer: the rows above join the area.
    drawn_.insert(drawn_.begin(), static_cast<std::size_t>(top_ - top), 0);
    owned_rows_ += top_ - top;
  }
  if (left != left_) {
    for (int& columns : drawn_) columns = columns > 0 ? std::max(columns + left_ - left, 0) : 0;
  }
  top_ = top;
  left_ = left;
  plan.move_window = follow && (window.top != top_ || window.left != left_);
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
    window.top = top_;
    window.left = left_;
  }
  owned_rows_ = std::min(owned_rows_, std::max(window.buffer_rows - top_, 0));
  home_ = window.top == top_ && window.left == left_;
  if (home_ && window.rows > owned_rows_) {
    // The window shows rows beyond the area from its top: they become the screen's.
    owned_rows_ = std::min(window.rows, std::max(window.buffer_rows - top_, 0));
    known_ = false;
    clear_due_ = true;
  }
  drawn_.resize(static_cast<std::size_t>(std::max(owned_rows_, 0)), 0);
  window_ = window;
  plan.top = top_;
  plan.left = left_;

  const Layout layout = LayoutFor(window);
  const int layout_rows = std::min(window.rows, owned_rows_);  // rows the screen may write
  plan.screen_rows = std::min(layout.screen_rows, owned_rows_);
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

  const int hint_row = layout.hint_row <= owned_rows_ ? layout.hint_row : 0;
  std::u32string hint;
  if (hint_row != 0) {
    hint = HintText(window.rows, window.columns);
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
  const int buffer_columns = std::max(window.buffer_columns - left_, 0);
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
