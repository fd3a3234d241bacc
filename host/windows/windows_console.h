#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "host/device_parts.h"
#include "host/devices.h"
#include "host/final_restore_claim.h"
#include "host/restore_list.h"
#include "host/windows/error_capture.h"

namespace kestrelon::host::windows {

// The Windows console for one run: keyboard input (console input records, or redirected input
// byte by byte) and output (the console, or a file or pipe). It owns the console's modes and
// puts them back on every way out.
//
// One WindowsConsole at a time per process: the constructor installs a console control handler,
// an unhandled-exception filter and a std::terminate handler; the destructor removes them.
//   Ctrl+C as a signal (another process's GenerateConsoleCtrlEvent, or a key before the watcher
//     runs): a break request to the sink; with no break key armed, or no watcher, the restore
//     and the end, status 0.
//   Ctrl+Break: nothing.
//   Closing the console window, logoff, shutdown: the restore and the end, status 0.
//   An unhandled exception, std::terminate: the restore, then the handler that was there before.
//
// Input modes while the watcher runs: no processed input (Ctrl+C arrives as a key record), no
// line input, no echo, no mouse and no virtual-terminal input, no Quick Edit and no insert mode;
// window input on, so that a change of the buffer size reaches the resize handler. With the
// input redirected and the output a console, only Quick Edit and insert mode go off, in the
// console's own input.
class WindowsConsole final : public KeyboardDevice, public TerminalOutput {
 public:
  // The process's standard input and output.
  WindowsConsole();
  WindowsConsole(HANDLE input, HANDLE output);
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // KeyboardDevice. Redirected input from a disk file is read directly, as its reads never
  // wait; from anything else (a pipe, a device) a thread of its own reads ahead, so that no read
  // of the program's thread waits.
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

  // The console control handler this console installs. Public so that a test can deliver the
  // events wine cannot send (close, logoff, shutdown) as the system does, on a thread of their
  // own.
  static BOOL WINAPI HandleControlEvent(DWORD event);

  // The normal way out: stops the watcher, then the final restore: the restore sequences
  // replayed, the input and output modes, the cursor and the colours given back, and nothing
  // written after. Idempotent; whichever of this, the control handler and the crash filter
  // comes first does the work, and the others wait for it.
  void Restore();
  // Any thread: the program is on its way out. From now on a write to a file or pipe that takes
  // nothing for a while (`kestrelon | more` with more paused) is cancelled, and nothing waits on
  // that output again.
  void BeginLeaving();

  // The final restore (see Restore), claimed once (FinalRestoreClaim). Public for the handlers,
  // which have no console of their own.
  static bool FinalRestore(FinalRestoreClaim::Ender ender);

 private:
  struct RedirectedInput;

  void ReaderLoop();
  void BreakTaken();
  // final: the final restore's own bytes, which alone pass once the console is closed.
  void WriteLocked(std::string_view bytes, bool final);
  // The final restore's part on this console: the write lock (bounded), the restore sequences
  // (not after a crash, which must not allocate).
  void CloseOutput(bool crash);
  void TakeExtendedFlagsOfTheConsole();

  SoleOwnership<WindowsConsole> owner_{"WindowsConsole: only one may own the console at a time\n"};
  const HANDLE input_;
  const HANDLE output_;
  const bool input_is_console_;
  const bool output_is_console_;
  // Standard error while it is the console; the final restore gives it back.
  ErrorCapture error_capture_{output_is_console_};
  const DWORD input_type_;  // GetFileType of the input
  // The console's own input (CONIN$) while the input is redirected and the output a console.
  HANDLE console_input_ = INVALID_HANDLE_VALUE;
  WORD start_attributes_ = 0x07;

  std::mutex write_mutex_;  // every write, and the cursor's hide and show
  bool output_gone_ = false;
  // The writes to a file or pipe, as the way out watches them; shared with its watching thread,
  // which may outlive the console.
  struct WriteWatch {
    std::atomic<HANDLE> writer{nullptr};  // the thread inside WriteFile, null when none
    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> stalled{false};  // a write was cancelled: nothing waits on it again
    void CancelStalled();
  };
  const std::shared_ptr<WriteWatch> write_watch_ = std::make_shared<WriteWatch>();
  RestoreList restores_;

  ReadAhead input_buffer_;  // redirected input from a disk file; the program's thread only
  // Redirected input from anything else, shared with the thread that reads it.
  std::shared_ptr<RedirectedInput> redirected_;

  std::mutex lifecycle_mutex_;  // starting and stopping the reader thread
  OnceOnly watcher_once_;
  HANDLE stop_event_ = nullptr;
  std::thread reader_;

  WatcherHandlerSlot resize_handler_;
};

}  // namespace kestrelon::host::windows
