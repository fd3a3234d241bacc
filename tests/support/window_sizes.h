#pragma once

// Window sizes for the tests of every screen (a terminal through libvterm, the Windows console
// under wine), with where the 25 x 80 screen and the size hint stand in each.

namespace kestrelon::testing {

struct WindowSizeCase {
  const char* name;
  int rows;  // at the start
  int columns;
  int later_rows;  // after the first screens; the same when the size does not change
  int later_columns;
  // At the later size: the rows of the screen shown from the top, and the hint's row (0: none)
  // and text, trailing blanks left out.
  int screen_rows;
  int hint_row;
  const char* hint;
  // Where the window is a view of a longer buffer: the user scrolls it away from the screen
  // before the size changes, and leaves it there. A terminal only changes size.
  bool scrolled_away = false;
  // A console's window at its buffer's end at the start: the buffer ends with the window's
  // last row.
  bool at_buffer_end = false;
  // Later the window shows this many rows of history above the screen's (a taller window the
  // console holds inside the buffer by moving its top up, or a window put there before the
  // buffer shrinks under the screen), and the buffer keeps this many of the screen's rows (0:
  // all of them). A terminal's window is its buffer: it takes the later size less the rows
  // above, and the rows of the table are those of the screen's room.
  int above = 0;
  int keeps = 0;
};

inline constexpr WindowSizeCase kWindowSizes[] = {
    {"smaller", 20, 60, 20, 60, 19, 20, "Terminal is 60\u00D720: Kestrelon needs 80\u00D725"},
    {"fewer rows", 24, 80, 24, 80, 23, 24, "Terminal is 80\u00D724: Kestrelon needs 80\u00D725"},
    {"fewer columns", 25, 79, 25, 79, 24, 25, "Terminal is 79\u00D725: Kestrelon needs 80\u00D725"},
    {"fewer columns, rows below", 30, 79, 30, 79, 25, 26,
     "Terminal is 79\u00D730: Kestrelon needs 80\u00D725"},
    {"equal", 25, 80, 25, 80, 25, 0, ""},
    {"larger", 30, 100, 30, 100, 25, 0, ""},
    {"grown", 24, 80, 30, 100, 25, 0, ""},
    {"grown, still narrow", 20, 60, 30, 79, 25, 26,
     "Terminal is 79\u00D730: Kestrelon needs 80\u00D725"},
    {"shrunk", 30, 100, 20, 60, 19, 20, "Terminal is 60\u00D720: Kestrelon needs 80\u00D725"},
    {"shrunk to fewer rows", 25, 80, 20, 80, 19, 20,
     "Terminal is 80\u00D720: Kestrelon needs 80\u00D725"},
    {"shrunk, the hint's row below", 30, 79, 25, 79, 24, 25,
     "Terminal is 79\u00D725: Kestrelon needs 80\u00D725"},
    {"scrolled away, then taller", 25, 80, 30, 80, 25, 0, "", true},
    {"scrolled away, then smaller", 25, 80, 20, 60, 19, 20,
     "Terminal is 60\u00D720: Kestrelon needs 80\u00D725", true},
    {"1 row taller at the buffer's end", 25, 80, 26, 80, 25, 0, "", false, true, 1},
    {"5 rows taller at the buffer's end", 25, 80, 30, 80, 25, 0, "", false, true, 5},
    {"15 rows taller at the buffer's end", 25, 80, 40, 80, 25, 0, "", false, true, 15},
    {"the buffer shrunk under the screen", 25, 80, 20, 80, 9, 10,
     "Terminal is 80\u00D710: Kestrelon needs 80\u00D725", false, false, 10, 10},
    {"39 columns", 25, 39, 25, 39, 24, 25, "39\u00D725: needs 80\u00D725"},
    {"30 x 24", 24, 30, 24, 30, 23, 24, "30\u00D724: needs 80\u00D725"},
    {"20 x 5", 5, 20, 5, 20, 4, 5, "20\u00D75: needs 80\u00D725"},
    {"11 columns", 25, 11, 25, 11, 24, 25, "needs 80\u00D725"},
    {"5 columns", 25, 5, 25, 5, 24, 25, "80\u00D725"},
    {"4 columns: no form fits", 25, 4, 25, 4, 24, 25, ""},
    {"1 x 1", 1, 1, 1, 1, 0, 1, ""},
};

}  // namespace kestrelon::testing
