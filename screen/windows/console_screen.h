#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/wait_clock.h"
#include "host/windows/windows_console.h"
#include "screen/cell_frame.h"
#include "screen/console.h"
#include "screen/viewport.h"

namespace kestrelon::screen::windows {

// Shows the console's cells in a Windows console: WriteConsoleOutputW of the rectangle that
// changed, into the rows of the visible window at the first draw, placed there as the Viewport
// places the screen (the part that fits, the size hint in the console's colours reversed, the
// rest of a larger window cleared). Those rows stay the screen's while the user scrolls the
// buffer's history into view, so that no draw writes over it; a new size of the window or the
// buffer takes the visible window's rows again.
//
// The console has no blink attribute: a thread of the screen's own shows blinking cells blank
// every other phase (two blinks a second, as on a PC text screen) and sleeps while nothing
// blinks; the program's thread is never woken for it. Its phases are kept on clock. The cursor
// is hidden from the first Present on and parked at the console's cursor; Finish shows it there.
//
// Present and Finish run on the program's thread, the resize handler on the console's reader
// thread, the blink on its own; one mutex guards the screen's state. The screen must outlive
// the resize handler it installs (the destructor removes it).
class ConsoleScreen final : public ScreenSink {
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
  bool Blinking() const { return drawing_ && has_blinking_; }
  // Writes what changed (everything after a new size), then parks the cursor. Under mutex_,
  // like all below.
  void Draw();
  // Reads the visible window; takes its rows for the screen at the first draw and at a new size.
  // False when the console has gone.
  bool TakeWindow();
  // What the console shows is unknown: the next draw writes every cell and the hint.
  void Invalidate();
  void WriteCells(const CellRect& changed);
  void DrawHint(int row);
  // Rows of the window's size from the screen's top, from 1, in the console's own colours.
  void ClearRows(int first, int last);
  // The buffer position of a row and column of the screen's window, from 1.
  COORD At(int row, int column) const;

  host::windows::WindowsConsole& console_;
  const HANDLE output_;

  host::WaitClock& clock_;
  std::mutex mutex_;
  std::condition_variable blink_wake_;
  bool blink_woken_ = false;  // the blink starts, stops or the screen ends
  bool stop_ = false;
  bool drawing_ = false;  // between the first Present and Finish: cursor hidden
  bool has_blinking_ = false;
  bool blink_on_ = true;  // the phase in which blinking cells show their glyphs
  CellFrame frame_;
  CellGrid latest_{};  // last presented by the console
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  Viewport viewport_{true};
  bool owned_ = false;    // origin_ and buffer_size_ are taken
  COORD origin_{};        // the buffer position of the screen's top left
  COORD buffer_size_{};   // the buffer's size when origin_ was taken
  SMALL_RECT window_{};   // the visible window at the last draw
  int hint_row_ = 0;      // the row where the console shows the hint; 0: none
  COORD parked_{-1, -1};  // where the console's cursor was left

  std::thread blink_thread_;
};

}  // namespace kestrelon::screen::windows
