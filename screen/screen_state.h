#pragma once

namespace kestrelon::screen {

// The program-state fields that the window and the layout work on. They live inside the
// program's state record, zero at start and after every restart; 32-bit floats throughout.
struct WindowState {
  float window_width = 0;       // W: the finished window is W + 10 columns wide
  float window_height = 0;      // H: the finished window is 2H + 10 rows tall
  float window_background = 0;  // B: colour of the window's background
  float window_left = 0;        // L: left column of all three frames, set by the routine
};

struct ProgressState {
  float progress_percent = 0;  // the percentage shown after "Done %"
  float bar_offset = 0;        // how far the filled bar reaches beyond its first 14 cells
};

}  // namespace kestrelon::screen
