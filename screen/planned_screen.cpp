/*
 * Turns each presented frame, refresh and finish into a viewport plan for the back end to carry
 * out between its begin and end of drawing.
 */
#include "screen/planned_screen.h"

namespace kestrelon::screen {

void PlannedScreen::Present(const CellGrid& cells, int cursor_row, int cursor_column) {
  if (!drawing_) {
    drawing_ = true;
    begin_due_ = true;
  }
  viewport_.Present(cells, cursor_row, cursor_column);
  // Stored before Plan, which hands latest_ to the back end.
  latest_ = cells;
  Plan();
}

void PlannedScreen::Finish(int cursor_row, int cursor_column) {
  if (!drawing_) return;
  drawing_ = false;
  begin_due_ = false;
  const std::optional<Viewport::Window> window = back_end_.ReadWindow();
  if (!window) {
    back_end_.EndDrawing(std::nullopt);
    return;
  }
  const Viewport::Plan plan = viewport_.End(*window, cursor_row, cursor_column);
  back_end_.Carry(plan, latest_);
  back_end_.EndDrawing(plan.end);
}

void PlannedScreen::Refresh() {
  if (drawing_) Plan();
}

void PlannedScreen::Forget() {
  viewport_.Forget();
  // When not drawing, nothing is due: the next Present sets the flag itself.
  begin_due_ = drawing_;
}

void PlannedScreen::Plan() {
  if (begin_due_) {
    begin_due_ = false;
    back_end_.BeginDrawing();
  }
  const std::optional<Viewport::Window> window = back_end_.ReadWindow();
  // Without a window Update is skipped too, so the viewport's pending clear or repaint waits for
  // the next readable one.
  if (window) back_end_.Carry(viewport_.Update(*window), latest_);
}

}  // namespace kestrelon::screen
