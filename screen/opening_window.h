#pragma once

#include "host/host.h"
#include "screen/console.h"
#include "screen/polled_console.h"
#include "screen/screen_state.h"

namespace kestrelon::screen {

// The animated window: three frames opening out from one left column, a counted pause after
// each of the first two, then a black shadow. Geometry comes from W, H and B in the window
// state; L is written there at the start of every call.
class OpeningWindow {
 public:
  OpeningWindow(host::Host& host, Console& console, WindowState& window);

  // Leaves the colours at 15 on 3 and the cursor in column 1 of row 20 + H.
  void DrawOpeningWindow();

  // The one counter that every loop of the routine runs on (rows, then pause counts).
  float loop_counter() const { return loop_counter_; }

 private:
  struct FrameGlyphs {
    char top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
  };
  // Takes the evaluated expressions; each is rounded where it is used.
  void DrawFrame(const FrameGlyphs& glyphs, double inner_width, double top, double first_side,
                 double last_side, double bottom);
  void Pause();

  PolledConsole out_;
  WindowState& window_;
  float loop_counter_ = 0;
};

}  // namespace kestrelon::screen
