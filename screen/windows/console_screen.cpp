/*
 * Carries out the viewport's plans on a Windows console buffer and keeps blinking cells
 * alternating. Calls from the program, the console's resize handler and the blink thread all take
 * mutex_ first and then go through screen_, which calls back into ReadWindow, Carry and
 * EndDrawing. Carry and EndDrawing take the console's drawing lock inside mutex_, so that order
 * must hold everywhere. ReadWindow fills window_ and Carry sets origin_, and the drawing helpers
 * work from these two.
 */
#include "screen/windows/console_screen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "host/threads.h"

namespace kestrelon::screen::windows {

namespace {

// The console's own colours with foreground and background swapped: its reverse video.
WORD Reversed(WORD attributes) {
  // Only the low byte's two colour nibbles swap, and the higher attribute bits stay: 0x1E becomes
  // 0xE1.
  return static_cast<WORD>((attributes & ~0xFFu) | ((attributes & 0x0Fu) << 4) |
                           ((attributes >> 4) & 0x0Fu));
}

}  // namespace

// The handler and the thread can call back at once, so both start in the body, after every member
// is built.
ConsoleScreen::ConsoleScreen(host::windows::WindowsConsole& console, host::WaitClock& clock)
    : console_(console), output_(console.output_handle()), clock_(clock) {
  console_.SetResizeHandler([this] { OnResize(); });
  blink_thread_ = host::StartThread([this] { BlinkLoop(); });
}

ConsoleScreen::~ConsoleScreen() {
  console_.SetResizeHandler({});
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    WakeBlink();
  }
  // Joined outside the lock, because the thread must take mutex_ again to return from its wait and
  // see stop_.
  blink_thread_.join();
}

void ConsoleScreen::WakeBlink() {
  // The flag is what the wait tests, so a wake sent while the thread is not waiting is kept.
  blink_woken_ = true;
  blink_wake_.notify_one();
}

void ConsoleScreen::Present(const CellGrid& cells, int cursor_row, int cursor_column) {
  std::unique_lock lock(mutex_);
  // Both old states are read before the lines below overwrite them.
  const bool was_drawing = screen_.drawing();
  const bool was_blinking = was_drawing && has_blinking_;
  has_blinking_ = HasBlinkingCells(cells);
  // With nothing blinking the phase goes back to shown, so cells that blink later start visible.
  if (!has_blinking_) blink_on_ = true;
  screen_.Present(cells, cursor_row, cursor_column);
  // A sleeping thread has no deadline and must be woken. When blinking begins, the wake also
  // restarts the phase, so the first one lasts its full length.
  if (!was_drawing || (Blinking() && !was_blinking)) WakeBlink();
}

void ConsoleScreen::Finish(int cursor_row, int cursor_column) {
  std::unique_lock lock(mutex_);
  if (!screen_.drawing()) return;
  // Set before the last draw, so that no blinking cell is left blank.
  blink_on_ = true;
  has_blinking_ = false;  // a present after the end starts the blink afresh
  // The screen keeps the program's content: its own row where the hint stood.
  screen_.Finish(cursor_row, cursor_column);
  WakeBlink();
}

void ConsoleScreen::EndDrawing(std::optional<Viewport::Position> end) {
  // The drawing lock is released before ShowCursor, which runs even when the lock was refused.
  if (const auto drawing = console_.LockForDrawing(); drawing.owns_lock()) {
    if (end) SetConsoleCursorPosition(output_, At(*end));
    console_.KeepScreenPutBack(nullptr);
  }
  console_.ShowCursor();
}

void ConsoleScreen::OnResize() {
  std::lock_guard lock(mutex_);
  screen_.Invalidate();
  screen_.Refresh();
}

// Each phase also looks at the window, at the prompt within the blink's own wake-up.
void ConsoleScreen::BlinkLoop() {
  std::unique_lock lock(mutex_);
  const std::function<bool()> woken = [this] { return blink_woken_; };
  while (!stop_) {
    // Cleared under mutex_ before the state is read, so any later change wakes the wait below.
    blink_woken_ = false;
    // Two phases of 250 ms make one blink of 500 ms.
    const auto deadline = screen_.drawing() ? clock_.Now() + kBlinkPhase : host::WaitClock::kNever;
    if (clock_.WaitUntil(blink_wake_, lock, deadline, woken)) continue;  // look at the state again
    if (stop_) return;
    if (!screen_.drawing()) continue;
    if (Blinking()) blink_on_ = !blink_on_;
    screen_.Refresh();
  }
}

COORD ConsoleScreen::At(int row, int column) const {
  // With the origin at column 0, row 100 of the buffer, row 25, column 1 of the area is X 0, Y
  // 124.
  return {static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1)};
}

std::optional<Viewport::Window> ConsoleScreen::ReadWindow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info) == 0) return std::nullopt;  // the console has gone
  const SMALL_RECT& window = info.srWindow;
  // srWindow's edges are inclusive, hence the 1 added: top 100 and bottom 124 are 25 rows.
  window_ = {.rows = window.Bottom - window.Top + 1,
             .columns = window.Right - window.Left + 1,
             .top = window.Top,
             .left = window.Left,
             .buffer_rows = info.dwSize.Y,
             .buffer_columns = info.dwSize.X};
  return window_;
}

bool ConsoleScreen::WindowUnchanged() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // A failed read counts as changed, so Carry leaves the window alone.
  if (GetConsoleScreenBufferInfo(output_, &info) == 0) return false;
  return info.srWindow.Top == window_.top && info.srWindow.Left == window_.left &&
         info.srWindow.Bottom - info.srWindow.Top + 1 == window_.rows &&
         info.srWindow.Right - info.srWindow.Left + 1 == window_.columns &&
         info.dwSize.Y == window_.buffer_rows && info.dwSize.X == window_.buffer_columns;
}

void ConsoleScreen::Carry(const Viewport::Plan& plan, const CellGrid& cells) {
  const auto drawing = console_.LockForDrawing();
  if (!drawing.owns_lock()) return;  // the way out has put the screen back
  // Set before anything is drawn, since At counts from it.
  origin_ = {static_cast<SHORT>(plan.left), static_cast<SHORT>(plan.top)};
  // The user may have moved the window since it was read: then it stays where the user put it
  // (the next look sees the user's move).
  if (plan.move_window && WindowUnchanged()) {
    const SMALL_RECT moved{static_cast<SHORT>(plan.window_left),
                           static_cast<SHORT>(plan.window_top),
                           static_cast<SHORT>(plan.window_left + window_.columns - 1),
                           static_cast<SHORT>(plan.window_top + window_.rows - 1)};
    SetConsoleWindowInfo(output_, TRUE, &moved);
  }
  for (int row = 1; row <= plan.clear_rows; ++row) ClearCells(row, 1, window_.columns);
  for (const Viewport::Span& span : plan.clears) ClearCells(span.row, span.first, span.last);
  // A single row to repaint invalidates the whole frame too.
  if (plan.repaint || plan.repaint_row != 0) frame_.Invalidate();
  const CellRect changed = frame_.Update(cells, plan.screen_rows, plan.screen_columns, blink_on_);
  if (!changed.Empty()) WriteCells(changed);
  // Drawn after the cells, because the hint may stand on one of the screen's own rows, which they
  // would overwrite.
  if (plan.hint_row != 0) DrawHint(plan.hint_row, plan.hint);
  if (plan.park && plan.park_moved) SetConsoleCursorPosition(output_, At(*plan.park));
  // Still under the drawing lock, so what is kept matches what was just drawn.
  KeepPutBack(cells);
}

void ConsoleScreen::KeepPutBack(const CellGrid& cells) {
  using PutBack = host::windows::WindowsConsole::ScreenPutBack;
  PutBack put_back;
  const Viewport::Position leave = screen_.viewport().LeaveCursor();
  put_back.cursor = At(leave.row, leave.column);
  if (const int row = screen_.viewport().hint_row(); row != 0) {
    const int width = std::clamp(window_.columns, 1, PutBack::kMaxCells);
    for (int column = 0; column < width; ++column) {
      CHAR_INFO& cell = put_back.cells[static_cast<std::size_t>(column)];
      if (row > kRows) {  // the row below the screen: cleared, in the console's own colours
        cell.Char.UnicodeChar = L' ';
        cell.Attributes = console_.start_attributes();
        continue;
      }
      // Passes true instead of blink_on_, so the row put back does not depend on the current
      // phase.
      const GlyphCell shown = ShowCell(
          cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column)], true);
      cell.Char.UnicodeChar = static_cast<WCHAR>(shown.glyph);
      cell.Attributes = shown.attribute;
    }
    const COORD first = At(row, 1);
    put_back.row = {first.X, first.Y, static_cast<SHORT>(first.X + width - 1), first.Y};
    put_back.has_row = true;
  }
  console_.KeepScreenPutBack(&put_back);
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
      // The rectangle is packed without gaps: for rows 2 to 3 and columns 10 to 14, width is 5 and
      // shown[3][12] goes to buffer[7].
      CHAR_INFO& out = buffer[row * width + column];
      out.Char.UnicodeChar = static_cast<WCHAR>(cell.glyph);
      out.Attributes = cell.attribute;
    }
  }
  // CellRect counts from 0 and At from 1.
  const COORD first = At(changed.top + 1, changed.left + 1);
  const COORD last = At(changed.bottom + 1, changed.right + 1);
  SMALL_RECT region{first.X, first.Y, last.X, last.Y};
  WriteConsoleOutputW(output_, buffer.data(),
                      {static_cast<SHORT>(width), static_cast<SHORT>(height)}, {0, 0}, &region);
}

void ConsoleScreen::DrawHint(int row, const std::u32string& hint) {
  if (hint.empty()) return;
  std::array<CHAR_INFO, kColumns> cells{};
  const WORD attributes = Reversed(console_.start_attributes());
  const std::size_t width = std::min(hint.size(), cells.size());
  for (std::size_t column = 0; column < width; ++column) {
    cells[column].Char.UnicodeChar = static_cast<WCHAR>(hint[column]);
    cells[column].Attributes = attributes;
  }
  const COORD first = At(row, 1);
  SMALL_RECT region{first.X, first.Y, static_cast<SHORT>(first.X + width - 1), first.Y};
  WriteConsoleOutputW(output_, cells.data(), {static_cast<SHORT>(width), 1}, {0, 0}, &region);
}

void ConsoleScreen::ClearCells(int row, int first, int last) {
  // An empty span must stop here, as the unsigned width below would wrap for first 5, last 3.
  if (last < first) return;
  const DWORD width = static_cast<DWORD>(last) - static_cast<DWORD>(first) + 1;
  DWORD done = 0;
  // The fill runs on into the next row past the buffer's right edge, so last must lie within the
  // buffer. It leaves colours untouched, hence the second call.
  FillConsoleOutputCharacterW(output_, L' ', width, At(row, first), &done);
  FillConsoleOutputAttribute(output_, console_.start_attributes(), width, At(row, first), &done);
}

}  // namespace kestrelon::screen::windows
