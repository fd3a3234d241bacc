#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "host/devices.h"
#include "host/once_only.h"
#include "host/sole_ownership.h"
#include "host/windows/console_reader.h"
#include "host/windows/console_way_out.h"
#include "host/windows/control_handler.h"
#include "host/windows/crash_filter.h"
#include "host/windows/error_capture.h"
#include "host/windows/redirected_input.h"
#include "host/windows/write_watch.h"

namespace kestrelon::host::windows {

// The Windows console for one run: keyboard input (console input records, or redirected input
// byte by byte) and output (the console, or a file or pipe). It owns the console's modes and
// puts them back on every way out.
//
// One WindowsConsole at a time per process: the constructor installs the console control
// handler (control_handler.h), the crash filter (crash_filter.h) and arms the way out
// (console_way_out.h); the destructor removes them.
//
// Input modes while the watcher runs: see SetWatcherInputMode. With the input redirected and the
// output a console, only Quick Edit and insert mode go off, in the console's own input.
class WindowsConsole final : public KeyboardDevice, public TerminalOutput, private way_out::Owner {
 public:
  // The process's standard input and output.
  WindowsConsole();
  WindowsConsole(HANDLE input, HANDLE output);
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // KeyboardDevice. Redirected input: see RedirectedInput.
  bool IsInteractive() const override { return input_is_console_; }
  int ReadByte() override;
  void WaitReadable() override;
  // From now on Ctrl+C control events go to sink as break requests; on a console the reader
  // thread also waits on the input handle and delivers every key press to sink on its own
  // thread. A console that fails to give its input means it has gone: the process ends at once
  // with status 0.
  void StartWatcher(KeySink& sink) override;
  // Stops the reader thread and gives the input mode back. Idempotent.
  void StopWatcher() override;

  // TerminalOutput. Write is safe from any thread. On a console the bytes are UTF-8 text (the
  // bell); a file or pipe gets them as they are.
  void Write(std::string_view bytes) override;
  // The visible window; 25 x 80 when the output is no console.
  Size GetSize() const override;
  bool IsTerminal() const override { return output_is_console_; }
  // Replayed, newest first, by Restore; for output that is no console.
  void AddRestoreSequence(std::string_view bytes) override;
  // The handler runs on the reader thread, at a buffer-size record.
  void SetResizeHandler(std::function<void()> handler) override;

  // For the console screen: the output's handle and the colours it had at the start.
  HANDLE output_handle() const { return output_; }
  WORD start_attributes() const { return start_attributes_; }
  // Hides the console's cursor until ShowCursor or any way out, which give back the shape and
  // visibility it had at the start.
  void HideCursor();
  void ShowCursor();

  // For the console screen: the write lock while it draws; it owns nothing once the way out has
  // closed the console, and then nothing is to be drawn.
  std::unique_lock<std::mutex> LockForDrawing();
  // What every way out that is not the screen's own end puts back, as the screen last drew:
  // the cursor at the start of the picture's last row, and the picture's own cells of the row
  // the size hint covers. Kept under LockForDrawing; fixed storage, so that a crash can use it.
  struct ScreenPutBack {
    static constexpr int kMaxCells = 80;
    COORD cursor{};
    bool has_row = false;
    SMALL_RECT row{};  // the cells' region in the buffer, one row
    std::array<CHAR_INFO, kMaxCells> cells{};
  };
  // Null: nothing to put back (the screen has ended and put back its own).
  void KeepScreenPutBack(const ScreenPutBack* put_back);

  // The normal way out: stops the watcher, then the final restore: the restore sequences
  // replayed, the input and output modes, the cursor and the colours given back, and nothing
  // written after. Idempotent; whichever of this, the control handler and the crash filter
  // comes first does the work, and the others wait for it.
  void Restore();
  // Any thread: the program is on its way out. From now on a write to a file or pipe that takes
  // nothing for a while (`kestrelon | more` with more paused) is cancelled, and nothing waits on
  // that output again.
  void BeginLeaving();

 private:
  // way_out::Owner. The final restore's steps run on the thread that claimed it, one after
  // another; once CloseWriters has had the write lock, no other writer touches the output.
  void WatchWrites() override;
  void CloseWriters(way_out::Ender ender) override;
  bool WriteFinal(std::string_view bytes) override;
  void PutScreenBack() override;
  void BreakTaken() override;
  // final: the final restore's own bytes, which alone pass once the console is closed.
  void WriteLocked(std::string_view bytes, bool final);

  SoleOwnership<WindowsConsole> owner_{"WindowsConsole: only one may own the console at a time\n"};
  const HANDLE input_;
  const HANDLE output_;
  const bool input_is_console_;
  const bool output_is_console_;
  // Standard error while it is the console; the final restore gives it back.
  ErrorCapture error_capture_{error_capture::Platform(), output_is_console_};
  // The console's own input (CONIN$) while the input is redirected and the output a console.
  HANDLE console_input_ = INVALID_HANDLE_VALUE;
  WORD start_attributes_ = 0x07;

  std::mutex write_mutex_;             // every write, and the cursor's hide and show
  std::atomic<DWORD> write_owner_{0};  // the thread inside Write, 0 when none
  bool output_gone_ = false;
  WriteWatch write_watch_;  // output that is no console
  ScreenPutBack put_back_;  // under write_mutex_
  bool has_put_back_ = false;
  // The final restore's, set by CloseWriters: a crash's (nothing may allocate), and whether the
  // write lock was had.
  bool closing_for_crash_ = false;
  bool output_ours_ = false;

  std::optional<RedirectedInput> redirected_;  // input that is no console
  OnceOnly watcher_once_;
  ConsoleReader reader_;

  std::optional<ControlHandler> control_handler_;
  std::optional<CrashFilter> crash_filter_;
};

}  // namespace kestrelon::host::windows
