#pragma once

#include <optional>

#include "screen/console.h"
#include "screen/viewport.h"

namespace kestrelon::screen {

// What every screen does around the Viewport's plans, once: it keeps the cells the console
// presented last, whether the screen draws (from the first Present to Finish, the cursor
// hidden) and the viewport, and asks its back end only to read the window and to carry out a
// plan in the back end's own primitives. A new screen writes the primitives and nothing else;
// where the screen stands in the window, and what a change of the window asks, is the
// viewport's alone.
//
// Not locked: each screen calls it under its own lock, and the back end's primitives run
// inside these calls, under that lock.
class PlannedScreen {
 public:
  class BackEnd {
   public:
    // The window as it is now; none when it cannot be read (the console has gone): then
    // nothing is planned or drawn.
    virtual std::optional<Viewport::Window> ReadWindow() = 0;
    // Drawing begins (the first Present, or again after Forget): the cursor hidden, and any
    // mode the drawing needs set.
    virtual void BeginDrawing() = 0;
    // Carries out the plan over the console's cells, in the plan's order.
    virtual void Carry(const Viewport::Plan& plan, const CellGrid& cells) = 0;
    // Drawing ends: the modes given back and the cursor shown at end, the area's row and column
    // (none: the window could not be read, the cursor stays where it is).
    virtual void EndDrawing(std::optional<Viewport::Position> end) = 0;

   protected:
    ~BackEnd() = default;
  };

  // shows_hint: false for an output that is no window (a file or pipe). The back end must
  // outlive the screen.
  PlannedScreen(BackEnd& back_end, bool shows_hint) : back_end_(back_end), viewport_(shows_hint) {}

  // The console presents cells with its cursor: drawing begins if it has not, and the plan for
  // the window as it is now is carried out.
  void Present(const CellGrid& cells, int cursor_row, int cursor_column);
  // The end of the run, with the console's cursor there: the last plan (the screen's own row
  // where the hint stood) and then the end of drawing. Nothing when the screen never drew.
  void Finish(int cursor_row, int cursor_column);
  // While the screen draws: the plan for the window as it is now (after a change of the window,
  // or a look between frames: then often nothing).
  void Refresh();
  // What the window shows is unknown, and the modes the drawing set may be gone (a terminal
  // after a resize, or after a stop): the next plan begins drawing again and draws everything.
  void Forget();
  // The window's cells may have changed (a buffer resized, the cells' bytes changed): the next
  // plan draws them all again.
  void Invalidate() { viewport_.Invalidate(); }

  bool drawing() const { return drawing_; }
  const CellGrid& latest() const { return latest_; }
  // After the last plan: the hint's row and where the hidden cursor was left.
  const Viewport& viewport() const { return viewport_; }

 private:
  // Begins drawing where it is due, then the plan for the window.
  void Plan();

  BackEnd& back_end_;
  Viewport viewport_;
  CellGrid latest_{};       // last presented by the console
  bool drawing_ = false;    // between the first Present and Finish: the cursor hidden
  bool begin_due_ = false;  // the next plan begins drawing (again)
};

}  // namespace kestrelon::screen
