/*
 * Draws a window as three growing frames with a shadow to the right and below, sized by the shared
 * window state. DrawOpeningWindow stores the left column first, because DrawFrame reads it back
 * for each frame. The row loops and the pauses step one shared counter, so they must run one after
 * another and never nested.
 */
#include "screen/opening_window.h"

#include "host/program_number.h"

namespace kestrelon::screen {

namespace {

// Codes above 127 may be negative as a char; Console::Put casts back to an unsigned byte, so 219
// reaches the cell as 219.
constexpr char Code(int code) { return static_cast<char>(code); }

// An evaluated expression used as a row, column or count.
int Place(double value) { return host::RoundToInt(host::StoreNumber(value)); }

constexpr int kPausePasses = 200;
constexpr int kFrameForeground = 15;

const std::string kShadowPair = {Code(219), Code(219)};
const std::string kShadowGlyph = {Code(219)};
const std::string kBlank = " ";

}  // namespace

OpeningWindow::OpeningWindow(host::Host& host, Console& console, WindowState& window)
    : out_(host, console), window_(window) {}

void OpeningWindow::DrawOpeningWindow() {
  constexpr FrameGlyphs kDouble{Code(201), Code(205), Code(187), Code(186), Code(200), Code(188)};
  constexpr FrameGlyphs kSingle{Code(218), Code(196), Code(191), Code(179), Code(192), Code(217)};

  const double w = window_.window_width;
  const double h = window_.window_height;
  // With W = 40 and H = 3 this is (80 - 50) / 2 = 15, and the frames span rows 9 to 19, 8 to 20
  // and 6 to 21.
  window_.window_left = host::StoreNumber((80.0 - (10.0 + w)) / 2.0);
  const double l = window_.window_left;

  out_.SetColors(kFrameForeground, host::RoundToInt(window_.window_background));
  DrawFrame(kDouble, 3.0 + w, 12.0 - h, 13.0 - h, 16.0 + h, 16.0 + h);
  Pause();

  out_.SetColors(kFrameForeground, host::RoundToInt(window_.window_background));
  DrawFrame(kSingle, 6.0 + w, 12.0 - h + (-1.0), 11.0 - h + 1.0, 16.0 + h + 1.0, 16.0 + h + 1.0);
  Pause();

  out_.SetColors(kFrameForeground, host::RoundToInt(window_.window_background));
  DrawFrame(kDouble, 8.0 + w, 12.0 - h + (-3.0), 9.0 - h + 1.0, 16.0 + h + 2.0, 16.0 + h + 2.0);

  out_.SetColors(0, 1);
  // For the same W and H the side shadow takes columns 65 and 66 on rows 8 to 22. WriteLine
  // scrolls from row 24 on, so the last row, 19 + H, has to stay below 24.
  loop_counter_ = host::StoreNumber(9.0 - h + 2.0);
  const float last_shadow_row = host::StoreNumber(16.0 + h + 3.0);
  const double shadow_column = (l + w) + 10.0;
  while (loop_counter_ <= last_shadow_row) {
    out_.MoveCursor(host::RoundToInt(loop_counter_), Place(shadow_column));
    out_.WriteLine(kShadowPair);
    out_.Poll();
    loop_counter_ = host::StoreNumber(static_cast<double>(loop_counter_) + 1.0);
  }
  out_.MoveCursor(Place(17.0 + h + 2.0), Place(l + 1.0));
  out_.WriteLine(out_.RepeatChar(Place(10.0 + w), kShadowGlyph));

  out_.SetColors(15, 3);
}

void OpeningWindow::DrawFrame(const FrameGlyphs& glyphs, double inner_width, double top,
                              double first_side, double last_side, double bottom) {
  const int left = host::RoundToInt(window_.window_left);
  const int width = Place(inner_width);

  out_.MoveCursor(Place(top), left);
  out_.WriteText(std::string(1, glyphs.top_left));
  out_.WriteText(out_.RepeatChar(width, std::string(1, glyphs.horizontal)));
  out_.WriteLine(std::string(1, glyphs.top_right));

  loop_counter_ = host::StoreNumber(first_side);
  const float last = host::StoreNumber(last_side);
  // In all three calls the last side row is also the bottom row, so the bottom border must be
  // drawn after this loop to replace it.
  while (loop_counter_ <= last) {
    out_.MoveCursor(host::RoundToInt(loop_counter_), left);
    out_.WriteText(std::string(1, glyphs.vertical));
    out_.WriteText(out_.RepeatChar(width, kBlank));
    out_.WriteLine(std::string(1, glyphs.vertical));
    out_.Poll();
    loop_counter_ = host::StoreNumber(static_cast<double>(loop_counter_) + 1.0);
  }

  out_.MoveCursor(Place(bottom), left);
  out_.WriteText(std::string(1, glyphs.bottom_left));
  out_.WriteText(out_.RepeatChar(width, std::string(1, glyphs.horizontal)));
  out_.WriteLine(std::string(1, glyphs.bottom_right));
}

void OpeningWindow::Pause() {
  loop_counter_ = 1;
  // No clock is involved: the pause lasts as long as 200 polls take, and the counter ends at 201.
  while (loop_counter_ <= static_cast<float>(kPausePasses)) {
    out_.Poll();
    loop_counter_ = host::StoreNumber(static_cast<double>(loop_counter_) + 1.0);
  }
}

}  // namespace kestrelon::screen
