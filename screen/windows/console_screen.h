#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "host/wait_clock.h"
#include "host/windows/windows_console.h"
#include "screen/cell_frame.h"
#include "screen/console.h"
#include "screen/planned_screen.h"
#include "screen/viewport.h"

namespace kestrelon::screen::windows {

// Shows the console's cells in a Windows console: WriteConsoleOutputW of the rectangle that
// changed, carrying out the Viewport's plans over the buffer: the screen stays on the rows of
// the visible window at the first draw while the user scrolls the buffer's history into view,
// and goes back to them at a new size of the window or the buffer; the size hint shows in the
// console's colours reversed, and cleared cells in its own.
//
// The console has no blink attribute: a thread of the screen's own shows blinking cells blank
// every other phase (two blinks a second, as on a PC text screen); the program's thread is
// never woken for it. The console sends no event when only the window changes size or moves, so
// the same thread looks at the window once a phase while the screen draws, blinking or not, and
// sleeps from Finish on. Its phases are kept on a WaitClock. The cursor is hidden from the first
// Present on and parked at the console's cursor; Finish shows it there.
//
// Present and Finish run on the program's thread, the resize handler on the console's reader
// thread, the blink on its own; one mutex guards the screen's state. The screen must outlive
// the resize handler it installs (the destructor removes it). Its PlannedScreen keeps the
// skeleton; the primitives below run under the mutex.
class ConsoleScreen final : public ScreenSink, private PlannedScreen::BackEnd {
 public:
  static constexpr std::chrono::milliseconds kBlinkPhase{250};

  explicit ConsoleScreen(host::windows::WindowsConsole& console,
                         host::WaitClock& clock = host::MonotonicClock());
  ~ConsoleScreen() override;
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  void Present(const CellGrid& cells, int cursor_row, int cursor_column) override;
  // The blink stops with every cell shown.
  void Finish(int cursor_row, int cursor_column) override;
  bool IsTerminal() const override { return true; }

 private:
  void OnResize();
  void BlinkLoop();
  // Under mutex_: the blink thread looks at the state again.
  void WakeBlink();
  bool Blinking() const { return screen_.drawing() && has_blinking_; }

  // The primitives, under mutex_; no window when the console has gone.
  std::optional<Viewport::Window> ReadWindow() override;
  void BeginDrawing() override { console_.HideCursor(); }
  // The plan's clears, the cells that changed (all of them on a repaint), the hint, the cursor.
  // Under the console's drawing lock, which it takes: nothing once the way out has closed it.
  void Carry(const Viewport::Plan& plan, const CellGrid& cells) override;
  // Under the console's drawing lock: what a way out puts back, as drawn now.
  void KeepPutBack(const CellGrid& cells);
  void EndDrawing(std::optional<Viewport::Position> end) override;
  // The window and the buffer are as ReadWindow last found them.
  bool WindowUnchanged() const;
  void WriteCells(const CellRect& changed);
  void DrawHint(int row, const std::u32string& hint);
  // Cells of a row of the screen's area, from 1, in the console's own colours.
  void ClearCells(int row, int first, int last);
  // The buffer position of a row and column of the screen's area, from 1.
  COORD At(int row, int column) const;
  COORD At(Viewport::Position position) const { return At(position.row, position.column); }

  host::windows::WindowsConsole& console_;
  const HANDLE output_;

  host::WaitClock& clock_;
  std::mutex mutex_;
  std::condition_variable blink_wake_;
  bool blink_woken_ = false;  // drawing or the blink starts, or it all stops
  bool stop_ = false;
  bool has_blinking_ = false;
  bool blink_on_ = true;  // the phase in which blinking cells show their glyphs
  CellFrame frame_;
  PlannedScreen screen_{*this, true};
  Viewport::Window window_;  // the visible window and the buffer, as last read
  COORD origin_{};           // the buffer position of the screen's top left, as last planned

  std::thread blink_thread_;
};

}  // namespace kestrelon::screen::windows
