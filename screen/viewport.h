#pragma once

#include <optional>
#include <string>
#include <vector>

#include "screen/console.h"

namespace kestrelon::screen {

// The size hint for a window of rows x columns: the longest of its forms that fits whole
// ("Terminal is 39×25: Kestrelon needs 80×25", "39×25: needs 80×25", "needs 80×25", "80×25"),
// or the empty text when none does, so that no number is ever cut.
std::u32string HintText(int rows, int columns);

// Where the 25 x 80 screen stands in a window of any size, for every screen that shows it, and
// what each change of the window, of its place or of the frame asks the screen to do. A screen
// only carries out the Plan in its own primitives.
//
// The window is a view of a buffer (a terminal's buffer is its window). The screen takes the
// rows the window shows at the first plan, from the window's top left (the area), and keeps
// them: scrolling the window moves nothing, and a new size of the window or the buffer leaves
// the screen on the same rows and columns; where the buffer no longer holds them all, the
// screen shows the top part that it does, as in a small window, and never moves onto rows it
// did not take. The screen moves the window back to the area (as near as the buffer lets it)
// only while the user has not moved the window since the screen last did, and only where the
// window stands on the area's top left does the screen take more rows, those below it. Outside
// the rows it took the screen writes nothing.
//
// In the area the room decides the layout: the window's size, cut to the rows and columns of
// the area that the buffer holds. The top-left part of the screen that fits; in a room smaller
// than 25 x 80 the hint in reverse video (with the room's size), in the room's last row when it
// has no row below the screen, else in the row below the screen; on a larger window every other
// cell cleared. Cells the screen drew and no longer shows (outside the window too, where the
// buffer has rows or columns beyond it) are cleared in the colours the window had. The hint is
// the screen's alone, never in the console's cells. Rows and columns of the area are from 1.
class Viewport {
 public:
  struct Position {
    int row = 1;
    int column = 1;
    friend bool operator==(const Position&, const Position&) = default;
  };

  // The window as the screen finds it: its size, its top left in the buffer (from 0) and the
  // buffer's size.
  struct Window {
    int rows = kRows;
    int columns = kColumns;
    int top = 0;
    int left = 0;
    int buffer_rows = kRows;
    int buffer_columns = kColumns;
    friend bool operator==(const Window&, const Window&) = default;
  };
  // A terminal's window, which is its whole buffer.
  static Window WholeBuffer(int rows, int columns);

  // Cells of one row of the area, columns first to last.
  struct Span {
    int row = 1;
    int first = 1;
    int last = 1;
    friend bool operator==(const Span&, const Span&) = default;
  };

  // What the screen does now, in this order.
  struct Plan {
    // The area's top left in the buffer, from 0; every row and column below is the area's.
    int top = 0;
    int left = 0;
    // Move the window's top left to window_top, window_left in the buffer: the area's, or as
    // near as the buffer lets it (the window follows the screen; the user has not moved it).
    bool move_window = false;
    int window_top = 0;
    int window_left = 0;
    // Clear rows 1 to clear_rows, the window's width, in the colours the window had: what the
    // screen showed there is gone.
    int clear_rows = 0;
    // Then clear these cells, in the same colours.
    std::vector<Span> clears;
    // Then draw the cells of the screen's rows 1 to screen_rows, columns 1 to screen_columns
    // that changed; all of them when repaint, the whole of repaint_row too (0: none).
    int screen_rows = 0;
    int screen_columns = 0;
    bool repaint = false;
    int repaint_row = 0;
    // Then the hint in row hint_row (0: nothing to draw), in reverse video, as wide as the
    // screen's part that shows.
    int hint_row = 0;
    std::u32string hint;
    // Then the hidden cursor waits at park, inside the window; none where the window does not
    // show it, so that the window is not pulled back to it. park_moved: not where it was left.
    std::optional<Position> park;
    bool park_moved = false;
    // At the end only: where the cursor is shown (LeaveCursor).
    std::optional<Position> end;
  };

  // shows_hint: false for an output that is no window (a file or pipe).
  explicit Viewport(bool shows_hint) : shows_hint_(shows_hint) {}

  // The console presents cells, with its cursor. A present after End starts showing the hint
  // again.
  void Present(const CellGrid& cells, int cursor_row, int cursor_column);
  // What a window that is its whole buffer shows is unknown (a terminal after a resize, or after
  // a stop): the next plan clears the whole window and draws everything.
  void Forget();
  // The window's cells may have changed (a console's buffer was resized): the next plan draws
  // them all again.
  void Invalidate() {
    known_ = false;
    parked_.reset();
  }
  // What to do for the window as it is now: after a present, a change of the window, or a look
  // between frames (then often nothing).
  Plan Update(const Window& window);
  // The run ends with the console's cursor there: the hint goes, so that the screen's own rows
  // show, and the plan says where the cursor ends; what the window shows is then the next
  // program's.
  Plan End(const Window& window, int cursor_row, int cursor_column);

  // After the last plan: the hint's row (0: none) and where the hidden cursor was left.
  int hint_row() const { return hint_drawn_; }
  std::optional<Position> parked() const { return parked_; }
  // Where the cursor goes on a way out, for the window of the last plan: the start of the
  // picture's last row (row 25, where the prompt goes; on a window of fewer rows its last row),
  // so that the next program's text comes on that row, below everything else the picture shows.
  // Where the console's cursor stands on the last row already (at the prompt), there. End leaves
  // the cursor here too.
  Position LeaveCursor() const;

 private:
  struct Layout {
    int screen_rows = 0;
    int screen_columns = 0;
    int hint_row = 0;
  };
  Layout LayoutFor(int rows, int columns) const;
  void Take(const Window& window, Plan& plan);
  Position CursorIn(const Window& window) const;

  const bool shows_hint_;
  bool placed_ = false;  // the area is taken
  int top_ = 0;          // the area's top left in the buffer
  int left_ = 0;
  int taken_rows_ = 0;     // rows of the buffer from top_ that the screen took
  int owned_rows_ = 0;     // ... and of them the rows the buffer holds now
  Window window_{};        // the window at the last plan, where the screen left it
  bool following_ = true;  // the user has not moved the window since the screen last did
  // Columns from the left, per row of the area, holding cells the screen drew (the screen's
  // and the hint's), not the colours the window had.
  std::vector<int> drawn_;
  bool known_ = false;   // the window shows what the last plans drew
  bool forgot_ = false;  // ... and the screen does not know what the window shows at all
  bool ended_ = false;
  int hint_drawn_ = 0;  // the row where the hint stands; 0: none
  std::u32string hint_text_;
  std::optional<Position> parked_;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool clear_due_ = false;      // a cleared screen not shown yet
  bool cleared_known_ = false;  // the window was last given a cleared screen of cleared_cell_
  Cell cleared_cell_{};
};

}  // namespace kestrelon::screen
