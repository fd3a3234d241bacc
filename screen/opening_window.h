#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "screen/console.h"
#include "screen/screen_state.h"

namespace kestrelon::screen {

// The console as the drawing routines use it: every colour change, cursor move and write is
// preceded by a poll, so a pending break key ends the program between two of them.
class PolledConsole {
 public:
  PolledConsole(host::Host& host, Console& console) : host_(host), console_(console) {}

  void Poll() { host_.CheckEvents(); }
  void SetColors(int foreground, int background) {
    Poll();
    console_.SetColors(foreground, background);
  }
  void MoveCursor(int row, int column) {
    Poll();
    console_.MoveCursor(row, column);
  }
  void WriteText(std::string_view text) {
    Poll();
    console_.WriteText(text);
  }
  void WriteLine(std::string_view text) {
    Poll();
    console_.WriteLine(text);
  }
  void WriteNumber(float value) {
    Poll();
    console_.WriteNumber(value);
  }
  void WriteNumberLine(float value) {
    Poll();
    console_.WriteNumberLine(value);
  }
  std::string RepeatChar(int count, std::string_view text) {
    return console_.RepeatChar(count, text);
  }

 private:
  host::Host& host_;
  Console& console_;
};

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
