#include "screen/windows/console_screen.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace kestrelon::screen::windows {

namespace {

// The console's own colours with foreground and background swapped: its reverse video.
WORD Reversed(WORD attributes) {
  return static_cast<WORD>((attributes & ~0xFFu) | ((attributes & 0x0Fu) << 4) |
                           ((attributes >> 4) & 0x0Fu));
}

}  // namespace

ConsoleScreen::ConsoleScreen(host::windows::WindowsConsole& console, host::WaitClock& clock)
    : console_(console), output_(console.output_handle()), clock_(clock) {
  console_.SetResizeHandler([this] { OnResize(); });
  blink_thread_ = std::thread([this] { BlinkLoop(); });
}

ConsoleScreen::~ConsoleScreen() {
  console_.SetResizeHandler({});
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    WakeBlink();
  }
  blink_thread_.join();
}

void ConsoleScreen::WakeBlink() {
  blink_woken_ = true;
  blink_wake_.notify_one();
}

void ConsoleScreen::Present(const CellGrid& cells, int cursor_row, int cursor_column) {
  std::unique_lock lock(mutex_);
  if (!drawing_) {
    console_.HideCursor();
    drawing_ = true;
  }
  viewport_.Present(cells);
  latest_ = cells;
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  const bool was_blinking = Blinking();
  has_blinking_ = HasBlinkingCells(cells);
  if (!has_blinking_) blink_on_ = true;
  Draw();
  if (Blinking() && !was_blinking) WakeBlink();
}

void ConsoleScreen::Finish(int cursor_row, int cursor_column) {
  std::unique_lock lock(mutex_);
  if (!drawing_) return;
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  blink_on_ = true;
  // The screen keeps the program's content: its own row where the hint stood.
  viewport_.End();
  Draw();
  drawing_ = false;
  has_blinking_ = false;  // a present after the end starts the blink afresh
  if (owned_) {
    const Viewport::Position end = viewport_.CursorAt(cursor_row, cursor_column);
    SetConsoleCursorPosition(output_, At(end.row, end.column));
  }
  console_.ShowCursor();
  WakeBlink();
}

void ConsoleScreen::OnResize() {
  std::lock_guard lock(mutex_);
  Invalidate();
  if (drawing_) Draw();
}

void ConsoleScreen::BlinkLoop() {
  std::unique_lock lock(mutex_);
  const std::function<bool()> woken = [this] { return blink_woken_; };
  while (!stop_) {
    blink_woken_ = false;
    const auto deadline = Blinking() ? clock_.Now() + kBlinkPhase : host::WaitClock::kNever;
    if (clock_.WaitUntil(blink_wake_, lock, deadline, woken)) continue;  // look at the state again
    if (stop_) return;
    if (!Blinking()) continue;
    blink_on_ = !blink_on_;
    Draw();
  }
}

COORD ConsoleScreen::At(int row, int column) const {
  return {static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1)};
}

void ConsoleScreen::Invalidate() {
  frame_.Invalidate();
  hint_row_ = 0;
  parked_ = {-1, -1};
}

bool ConsoleScreen::TakeWindow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info) == 0) return false;  // the console has gone
  window_ = info.srWindow;
  const int rows = window_.Bottom - window_.Top + 1;
  const int columns = window_.Right - window_.Left + 1;
  // The rows taken at the first draw stay the screen's while the user scrolls the window over
  // the buffer; only a new size of the window or the buffer moves them.
  const bool resized = rows != viewport_.window_rows() || columns != viewport_.window_columns() ||
                       info.dwSize.X != buffer_size_.X || info.dwSize.Y != buffer_size_.Y;
  if (!owned_ || resized) {
    owned_ = true;
    origin_ = {window_.Left, window_.Top};
    buffer_size_ = info.dwSize;
    viewport_.Resize(rows, columns);
    Invalidate();
  }
  return true;
}

void ConsoleScreen::Draw() {
  if (!TakeWindow()) return;
  if (viewport_.TakeClear()) ClearRows(1, viewport_.window_rows());
  const int hint_row = viewport_.hint_row();
  if (hint_row_ != 0 && hint_row_ != hint_row) {
    // Below the screen the hint's row goes back to the cleared cells around it.
    if (hint_row_ > viewport_.screen_rows()) {
      ClearRows(hint_row_, hint_row_);
    } else {
      frame_.Invalidate();
    }
    hint_row_ = 0;
  }
  const CellRect changed =
      frame_.Update(latest_, viewport_.screen_rows(), viewport_.screen_columns(), blink_on_);
  if (!changed.Empty()) WriteCells(changed);
  if (hint_row != 0 && hint_row_ != hint_row) DrawHint(hint_row);

  // The hidden cursor waits at the console's cursor, so that any way out leaves it there. While
  // the user has scrolled the window away from the screen it waits where it was, as the console
  // would scroll the window back to it.
  const Viewport::Position position = viewport_.CursorAt(cursor_row_, cursor_column_);
  const COORD park = At(position.row, position.column);
  const bool in_view = park.Y >= window_.Top && park.Y <= window_.Bottom &&
                       park.X >= window_.Left && park.X <= window_.Right;
  if (in_view && (park.X != parked_.X || park.Y != parked_.Y)) {
    SetConsoleCursorPosition(output_, park);
    parked_ = park;
  }
}

void ConsoleScreen::WriteCells(const CellRect& changed) {
  const auto top = static_cast<std::size_t>(changed.top);
  const auto left = static_cast<std::size_t>(changed.left);
  const auto height = static_cast<std::size_t>(changed.bottom) - top + 1;
  const auto width = static_cast<std::size_t>(changed.right) - left + 1;
  std::array<CHAR_INFO, static_cast<std::size_t>(kRows) * kColumns> buffer{};
  const GlyphGrid& shown = frame_.shown();
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      const GlyphCell& cell = shown[top + row][left + column];
      CHAR_INFO& out = buffer[row * width + column];
      out.Char.UnicodeChar = static_cast<WCHAR>(cell.glyph);
      out.Attributes = cell.attribute;
    }
  }
  const COORD first = At(changed.top + 1, changed.left + 1);
  const COORD last = At(changed.bottom + 1, changed.right + 1);
  SMALL_RECT region{first.X, first.Y, last.X, last.Y};
  WriteConsoleOutputW(output_, buffer.data(),
                      {static_cast<SHORT>(width), static_cast<SHORT>(height)}, {0, 0}, &region);
}

void ConsoleScreen::DrawHint(int row) {
  const std::u32string hint = viewport_.Hint();
  std::array<CHAR_INFO, kColumns> cells{};
  const WORD attributes = Reversed(console_.start_attributes());
  for (std::size_t column = 0; column < hint.size(); ++column) {
    cells[column].Char.UnicodeChar = static_cast<WCHAR>(hint[column]);
    cells[column].Attributes = attributes;
  }
  const COORD first = At(row, 1);
  SMALL_RECT region{first.X, first.Y, static_cast<SHORT>(first.X + hint.size() - 1), first.Y};
  WriteConsoleOutputW(output_, cells.data(), {static_cast<SHORT>(hint.size()), 1}, {0, 0}, &region);
  hint_row_ = row;
}

void ConsoleScreen::ClearRows(int first, int last) {
  const auto width = static_cast<DWORD>(viewport_.window_columns());
  for (int row = first; row <= last; ++row) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(output_, L' ', width, At(row, 1), &done);
    FillConsoleOutputAttribute(output_, console_.start_attributes(), width, At(row, 1), &done);
  }
  Invalidate();
}

}  // namespace kestrelon::screen::windows
