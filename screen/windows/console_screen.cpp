#include "screen/windows/console_screen.h"

#include <algorithm>
#include <array>

namespace kestrelon::screen::windows {

namespace {

bool SameWindow(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

ConsoleScreen::ConsoleScreen(host::windows::WindowsConsole& console)
    : console_(console),
      output_(console.output_handle()),
      blink_wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  console_.SetResizeHandler([this] { OnResize(); });
  blink_thread_ = std::thread([this] { BlinkLoop(); });
}

ConsoleScreen::~ConsoleScreen() {
  console_.SetResizeHandler({});
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  WakeBlink();
  blink_thread_.join();
  if (blink_wake_ != nullptr) CloseHandle(blink_wake_);
}

void ConsoleScreen::WakeBlink() {
  if (blink_wake_ != nullptr) SetEvent(blink_wake_);
}

void ConsoleScreen::Present(const CellGrid& cells, int cursor_row, int cursor_column) {
  std::unique_lock lock(mutex_);
  const bool first = !drawing_;
  if (first) {
    console_.HideCursor();
    drawing_ = true;
  }
  if (AllCellsEqual(cells) && (first || latest_ != cells)) cleared_ = true;
  latest_ = cells;
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  const bool was_blinking = Blinking();
  has_blinking_ = HasBlinkingCells(cells);
  if (!has_blinking_) blink_on_ = true;
  Draw();
  if (Blinking() && !was_blinking) {
    lock.unlock();
    WakeBlink();
  }
}

void ConsoleScreen::Finish(int cursor_row, int cursor_column) {
  std::unique_lock lock(mutex_);
  if (!drawing_) return;
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  blink_on_ = true;
  Draw();
  drawing_ = false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info) != 0) {
    const SMALL_RECT& window = info.srWindow;
    SetConsoleCursorPosition(
        output_, {static_cast<SHORT>(window.Left + std::clamp(cursor_column, 1, kColumns) - 1),
                  static_cast<SHORT>(window.Top + std::clamp(cursor_row, 1, kRows) - 1)});
  }
  console_.ShowCursor();
  lock.unlock();
  WakeBlink();
}

void ConsoleScreen::OnResize() {
  std::lock_guard lock(mutex_);
  window_known_ = false;
  if (drawing_) Draw();
}

// One wait on the event per phase: a timed wait on a condition variable costs the thread about
// three wake-ups a phase under wine, where this costs one.
void ConsoleScreen::BlinkLoop() {
  for (;;) {
    DWORD timeout = INFINITE;
    {
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      if (Blinking()) timeout = static_cast<DWORD>(kBlinkPhase.count());
    }
    if (blink_wake_ == nullptr) {
      Sleep(static_cast<DWORD>(kBlinkPhase.count()));  // no event to wait on: a look every phase
    } else if (WaitForSingleObject(blink_wake_, timeout) != WAIT_TIMEOUT) {
      continue;  // woken: look at the state again
    }
    const std::lock_guard lock(mutex_);
    if (stop_) return;
    if (!Blinking()) continue;
    blink_on_ = !blink_on_;
    Draw();
  }
}

void ConsoleScreen::Draw() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info) == 0) return;  // the console has gone
  const SMALL_RECT window = info.srWindow;
  const int window_rows = window.Bottom - window.Top + 1;
  const int window_columns = window.Right - window.Left + 1;
  if (!window_known_ || !SameWindow(window, window_)) {
    window_ = window;
    window_known_ = true;
    frame_.Invalidate();
    parked_ = {-1, -1};
  }
  if (cleared_) {
    if (window_rows > kRows || window_columns > kColumns) ClearWindow(window);
    cleared_ = false;
  }
  const int rows = std::min(window_rows, kRows);
  const int columns = std::min(window_columns, kColumns);
  const CellRect changed = frame_.Update(latest_, rows, columns, blink_on_);
  if (!changed.Empty()) {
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
    SMALL_RECT region{static_cast<SHORT>(window.Left + changed.left),
                      static_cast<SHORT>(window.Top + changed.top),
                      static_cast<SHORT>(window.Left + changed.right),
                      static_cast<SHORT>(window.Top + changed.bottom)};
    WriteConsoleOutputW(output_, buffer.data(),
                        {static_cast<SHORT>(width), static_cast<SHORT>(height)}, {0, 0}, &region);
  }
  // The hidden cursor waits at the console's cursor, so that any way out leaves it there.
  const COORD park{
      static_cast<SHORT>(window.Left + std::clamp(cursor_column_, 1, std::max(columns, 1)) - 1),
      static_cast<SHORT>(window.Top + std::clamp(cursor_row_, 1, std::max(rows, 1)) - 1)};
  if (park.X != parked_.X || park.Y != parked_.Y) {
    SetConsoleCursorPosition(output_, park);
    parked_ = park;
  }
}

void ConsoleScreen::ClearWindow(const SMALL_RECT& window) {
  const int columns = window.Right - window.Left + 1;
  const auto width = static_cast<DWORD>(columns);
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(output_, L' ', width, {window.Left, row}, &done);
    FillConsoleOutputAttribute(output_, console_.start_attributes(), width, {window.Left, row},
                               &done);
  }
  frame_.Invalidate();
}

}  // namespace kestrelon::screen::windows
