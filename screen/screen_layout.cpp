/*
 * Draws the fixed texts, panels and progress bar at set positions through the polling wrapper.
 * DrawWindow stores W, H and B in the shared state before the opening window reads them, and the
 * panel text then uses the same background. ShowProgress carries the bar length and percentage
 * from call to call in the progress state, which has to be zero at the first one.
 */
#include "screen/screen_layout.h"

#include <string>

#include "host/program_number.h"

namespace kestrelon::screen {

namespace {

constexpr int kBarRow = 15;
constexpr int kBarColumn = 20;
constexpr int kBarCells = 41;
constexpr double kBarStart = 14;
constexpr int kPercentRow = 11;
constexpr int kPercentColumn = 44;
constexpr double kPercentStep = 33;
// Kept as the 64-bit constant it is; each sum is rounded to 32 bits when stored.
constexpr double kBarStep = 13.666666;

const std::string kLightShade(1, static_cast<char>(176));
const std::string kFullBlock(1, static_cast<char>(219));

}  // namespace

ScreenLayout::ScreenLayout(host::Host& host, Console& console, OpeningWindow& opening_window,
                           WindowState& window, ProgressState& progress, const float& speed_mhz)
    : out_(host, console),
      opening_window_(opening_window),
      window_(window),
      progress_(progress),
      speed_mhz_(speed_mhz) {}

int ScreenLayout::Background() const { return host::RoundToInt(window_.window_background); }

void ScreenLayout::DrawWindow(float width, float height, float background) {
  window_.window_width = width;
  window_.window_height = height;
  window_.window_background = background;
  opening_window_.DrawOpeningWindow();
}

void ScreenLayout::ShowTitle() {
  out_.SetColors(15, 4);
  out_.MoveCursor(1, 20);
  out_.WriteLine("Kestrelon 3.0");
  out_.SetColors(15, 1);
  out_.MoveCursor(3, 23);
  out_.WriteLine("You May Press CTRL+C to terminate");
}

void ScreenLayout::ShowWaitPanel() {
  out_.SetColors(15, Background());
  out_.MoveCursor(8, 23);
  out_.WriteLine("Please wait while counting speed");
  out_.MoveCursor(kPercentRow, 37);
  // The 1 lands in column 44, where the sign blank of the first percentage overwrites it.
  out_.WriteText("Done % 1");
  out_.MoveCursor(kBarRow, kBarColumn);
  out_.WriteLine(out_.RepeatChar(kBarCells, kLightShade));
}

void ScreenLayout::ShowProgress() {
  out_.MoveCursor(kBarRow, kBarColumn);
  // From a zero state three calls draw 14, 28 and 41 cells, the last filling the bar exactly, with
  // percentages 33, 66 and 99. The bar is redrawn from its start each time; a fourth call would
  // draw 55 cells and pass its end.
  const int cells = host::RoundToInt(host::StoreNumber(kBarStart + progress_.bar_offset));
  out_.WriteLine(out_.RepeatChar(cells, kFullBlock));
  progress_.progress_percent =
      host::StoreNumber(static_cast<double>(progress_.progress_percent) + kPercentStep);
  out_.MoveCursor(kPercentRow, kPercentColumn);
  out_.WriteNumberLine(progress_.progress_percent);
  progress_.bar_offset = host::StoreNumber(static_cast<double>(progress_.bar_offset) + kBarStep);
}

void ScreenLayout::ShowComplete() {
  // Covers columns 44 to 46, which held the sign blank and both digits of 99.
  out_.MoveCursor(kPercentRow, kPercentColumn);
  out_.WriteLine("100");
}

void ScreenLayout::ShowTooFast() {
  DrawWindow(22, 1, 0);
  out_.SetColors(15, Background());
  out_.MoveCursor(13, 27);
  out_.WriteLine("Speed is Greater than 32MHz");
}

void ScreenLayout::ShowAssigning() {
  DrawWindow(16, 1, 3);
  out_.SetColors(4, Background());
  out_.MoveCursor(13, 30);
  out_.WriteLine("Assigning The Speed");
}

void ScreenLayout::ShowSpeed() {
  DrawWindow(22, 1, 0);
  out_.SetColors(15, Background());
  out_.MoveCursor(13, 27);
  out_.WriteText("The Speed is About ");
  // The panel's interior ends at column 54, which leaves six columns for the number with its two
  // blanks, as in " 4.77 ", before MHz.
  out_.WriteNumber(speed_mhz_);
  out_.WriteLine("MHz");
}

void ScreenLayout::ShowPrompt() {
  out_.SetColors(26, 15);
  out_.MoveCursor(25, 20);
  // The 42 characters end at column 61, so no wrap moves the prompt off row 25.
  out_.WriteText("Press R To Repeat Or Any Other Key To Exit");
}

void ScreenLayout::ShowError() { out_.WriteLine("ERROR"); }

}  // namespace kestrelon::screen
