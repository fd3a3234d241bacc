#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/windows/windows_console.h"
#include "screen/cell_frame.h"
#include "screen/console.h"

namespace kestrelon::screen::windows {

// Shows the console's cells in a Windows console: WriteConsoleOutputW of the rectangle that
// changed, into the top-left 25 x 80 of the visible window. A larger buffer keeps its
// scrollback; a smaller window shows the part that fits. A cleared screen also clears the rest
// of a larger window, once.
//
// The console has no blink attribute: a thread of the screen's own shows blinking cells blank
// every other phase (two blinks a second, as on a PC text screen) and sleeps while nothing
// blinks; the program's thread is never woken for it. The cursor is hidden from the first
// Present on and parked at the console's cursor; Finish shows it there.
//
// Present and Finish run on the program's thread, the resize handler on the console's reader
// thread, the blink on its own; one mutex guards the screen's state. The screen must outlive
// the resize handler it installs (the destructor removes it).
class ConsoleScreen final : public ScreenSink {
 public:
  static constexpr std::chrono::milliseconds kBlinkPhase{250};

  explicit ConsoleScreen(host::windows::WindowsConsole& console);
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
  void WakeBlink();
  bool Blinking() const { return drawing_ && has_blinking_; }
  // Writes what changed (everything after the window moved or resized), then parks the
  // cursor. Under mutex_.
  void Draw();
  void ClearWindow(const SMALL_RECT& window);

  host::windows::WindowsConsole& console_;
  const HANDLE output_;

  std::mutex mutex_;
  const HANDLE blink_wake_;  // auto-reset: set when the blink starts, stops or the screen ends
  bool stop_ = false;
  bool drawing_ = false;  // between the first Present and Finish: cursor hidden
  bool has_blinking_ = false;
  bool blink_on_ = true;  // the phase in which blinking cells show their glyphs
  CellFrame frame_;
  CellGrid latest_{};  // last presented by the console
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cleared_ = false;  // latest_ is a cleared screen not yet shown over the whole window
  SMALL_RECT window_{};   // the visible window as last drawn into
  bool window_known_ = false;
  COORD parked_{-1, -1};  // where the console's cursor was left

  std::thread blink_thread_;
};

}  // namespace kestrelon::screen::windows
