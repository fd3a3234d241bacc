#pragma once

#include <string>

#include "screen/console.h"

namespace kestrelon::screen {

// Where the 25 x 80 screen stands in a window of any size, for every screen that shows it. The
// window shows the top-left part of the screen that fits. A window smaller than 25 x 80 also
// shows a hint in reverse video that says the size it needs ("Terminal is 80×24: Kestrelon needs
// 80×25"): in its last row when it has no row below the screen, else in the row below the
// screen, so that a window too narrow but tall enough still shows all 25 rows. The hint is the
// screen's alone, never in the console's cells. Rows and columns are the window's, from 1.
class Viewport {
 public:
  struct Position {
    int row = 1;
    int column = 1;
    friend bool operator==(const Position&, const Position&) = default;
  };

  // shows_hint: false for an output that is no window (a file or pipe).
  explicit Viewport(bool shows_hint) : shows_hint_(shows_hint) {}

  // The window's size; the first size is no change.
  void Resize(int rows, int columns);
  // The console presents cells. A present after End starts showing the hint again.
  void Present(const CellGrid& cells);
  // True, once, when the whole window is to be cleared before the screen is drawn into it: the
  // window is larger than the screen, and since the last call its size changed or the console
  // presented a cleared screen not shown yet. So nothing stale stays beside the screen.
  bool TakeClear();
  // The run ends: the hint goes, so that the screen's own rows show; what the window shows is
  // then the next program's.
  void End();

  int window_rows() const { return window_rows_; }
  int window_columns() const { return window_columns_; }
  // The rows and columns of the 25 x 80 the window shows, from its top left; the hint's row, when
  // it stands inside the screen, is not among them.
  int screen_rows() const;
  int screen_columns() const { return visible_columns(); }
  // The hint's row, 0 when there is none.
  int hint_row() const;
  // The hint's text, as wide as the part of the screen the window shows.
  std::u32string Hint() const;
  // A cursor position of the console (row 1-25, column 1-81) inside the visible window: where the
  // hidden cursor waits and where the cursor goes at the end.
  Position CursorAt(int row, int column) const;

 private:
  int visible_rows() const;
  int visible_columns() const;
  bool Larger() const { return window_rows_ > kRows || window_columns_ > kColumns; }

  const bool shows_hint_;
  bool size_known_ = false;
  int window_rows_ = kRows;
  int window_columns_ = kColumns;
  bool ended_ = false;
  bool clear_due_ = false;
  bool cleared_known_ = false;  // the window was last given a cleared screen of cleared_cell_
  Cell cleared_cell_{};
};

}  // namespace kestrelon::screen
