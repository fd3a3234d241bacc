#pragma once

#include "host/host.h"
#include "screen/console.h"
#include "screen/opening_window.h"
#include "screen/polled_console.h"
#include "screen/screen_state.h"

namespace kestrelon::screen {

// Every fixed element of the screen: title, wait panel and progress bar, result panels,
// prompt and the error word. Nothing is cleared; each element is drawn over what is there.
class ScreenLayout {
 public:
  // speed_mhz is the estimate's field, read when ShowSpeed runs.
  ScreenLayout(host::Host& host, Console& console, OpeningWindow& opening_window,
               WindowState& window, ProgressState& progress, const float& speed_mhz);

  void ShowTitle();
  // Expects the 40, 3, 4 window just drawn; leaves 15 on B current for the sampling phase.
  void ShowWaitPanel();
  // After each sample: draws the bar first, then moves the percentage and the bar on.
  void ShowProgress();
  void ShowComplete();
  void ShowTooFast();
  void ShowAssigning();
  void ShowSpeed();
  // Writes no line end, so row 25 does not scroll the screen.
  void ShowPrompt();
  // At the cursor, in the current colours.
  void ShowError();

 private:
  void DrawWindow(float width, float height, float background);
  int Background() const;

  PolledConsole out_;
  OpeningWindow& opening_window_;
  WindowState& window_;
  ProgressState& progress_;
  const float& speed_mhz_;
};

}  // namespace kestrelon::screen
