#include "host/windows/windows_console.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/final_restore_claim.h"
#include "host/keys/windows_key_records.h"
#include "host/threads.h"

namespace kestrelon::host::windows {

namespace {

static_assert(console_state::kRightAlt == RIGHT_ALT_PRESSED);
static_assert(console_state::kLeftAlt == LEFT_ALT_PRESSED);
static_assert(console_state::kRightCtrl == RIGHT_CTRL_PRESSED);
static_assert(console_state::kLeftCtrl == LEFT_CTRL_PRESSED);
static_assert(console_state::kShift == SHIFT_PRESSED);
static_assert(console_state::kNumLock == NUMLOCK_ON);
static_assert(console_state::kScrollLock == SCROLLLOCK_ON);
static_assert(console_state::kCapsLock == CAPSLOCK_ON);
static_assert(console_state::kEnhanced == ENHANCED_KEY);
static_assert(virtual_key::kMenu == VK_MENU && virtual_key::kF12 == VK_F12);
static_assert(virtual_key::kSnapshot == VK_SNAPSHOT && virtual_key::kPrior == VK_PRIOR);

constexpr DWORD kRawInputOff = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                               ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// With Quick Edit a mouse selection freezes every output call, the drawing and a counted second
// with them; insert mode is the other extended flag. Both change only with
// ENABLE_EXTENDED_FLAGS.
constexpr DWORD kExtendedOff = ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;

// What the control handler and the crash filter need. They run on threads of their own (the
// system starts one for each control event). The final restore is claimed once, by the normal
// end, the control handler or the crash filter, whoever comes first; a later one waits for it,
// bounded. Once it has begun the console is closed: no cursor change and no write but its own.
struct EmergencyState {
  std::atomic<bool> active{false};  // a WindowsConsole owns the console's handlers
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  DWORD input_mode = 0;
  std::atomic<bool> input_mode_changed{false};
  DWORD output_mode = 0;
  std::atomic<bool> output_saved{false};  // output mode, cursor and colours
  CONSOLE_CURSOR_INFO cursor{};
  WORD attributes = 0;
  std::atomic<bool> cursor_hidden{false};
  std::atomic<KeySink*> sink{nullptr};  // set while the watcher runs
  std::atomic<WindowsConsole*> console{nullptr};
  std::atomic<bool> leaving{false};  // a break taken, or the end begun
  std::atomic<bool> closed{false};   // the final restore has begun
  FinalRestoreClaim final_restore;
};
EmergencyState g_state;

// How long the way out waits for a file or pipe that takes nothing, and for the write lock.
constexpr std::chrono::milliseconds kPatience{250};

using Ender = FinalRestoreClaim::Ender;

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

// The calling thread, as a handle another thread can cancel its synchronous I/O with.
HANDLE ThisThread() {
  thread_local HANDLE self = [] {
    HANDLE handle = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return handle;
  }();
  return self;
}

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void RestoreInputMode() {
  if (!g_state.input_mode_changed.exchange(false)) return;
  // With ENABLE_EXTENDED_FLAGS the mode read gives the extended flags back as they were; without
  // it they were never changed, and this call leaves them alone.
  SetConsoleMode(g_state.input, g_state.input_mode);
}

void RestoreCursor() {
  if (g_state.cursor_hidden.exchange(false)) SetConsoleCursorInfo(g_state.output, &g_state.cursor);
}

void RestoreOutput() {
  RestoreCursor();
  if (g_state.output_saved.exchange(false)) {
    SetConsoleMode(g_state.output, g_state.output_mode);
    SetConsoleTextAttribute(g_state.output, g_state.attributes);
  }
}

}  // namespace

// The final restore, once for the process: closes the console to every other writer (a write
// that waits on a file or pipe that takes nothing is cancelled), replays the restore sequences
// (output that is no console), gives back the input mode, the cursor and the colours. True for
// the one caller that ran it; any later caller waits, bounded, for it to be done, and when a
// crash ran it, for the crash to end the process.
bool WindowsConsole::FinalRestore(FinalRestoreClaim::Ender ender) {
  if (!g_state.active.load(std::memory_order_acquire)) return false;
  if (!g_state.final_restore.Take(ender, SleepMs)) return false;
  g_state.closed.store(true);
  WindowsConsole* const console = g_state.console.load(std::memory_order_acquire);
  if (console != nullptr) console->CloseOutput(ender == Ender::kCrash);
  RestoreInputMode();
  RestoreOutput();
  error_capture::GiveBack();  // standard error is the console's again; what came follows
  g_state.final_restore.Done();
  return true;
}

namespace {

[[noreturn]] void EmergencyExit() {
  WindowsConsole::FinalRestore(Ender::kProgram);
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);
}

void EmergencyRestore() {
  WindowsConsole::FinalRestore(Ender::kCrash);
  error_capture::GiveBack();  // whoever restores: the crash's report goes to the console
}

}  // namespace

BOOL WINAPI WindowsConsole::HandleControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: {
      KeySink* const sink = g_state.sink.load(std::memory_order_acquire);
      if (sink == nullptr || !sink->OnBreakRequest()) EmergencyExit();
      if (WindowsConsole* const console = g_state.console.load(std::memory_order_acquire)) {
        console->BreakTaken();
      }
      return TRUE;
    }
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:  // close, logoff, shutdown
      EmergencyExit();
  }
}

namespace {

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  EmergencyRestore();
  return g_previous_filter != nullptr ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void OnTerminate() {
  EmergencyRestore();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

WindowsKeyRecord ToRecord(const KEY_EVENT_RECORD& key) {
  return {.key_down = key.bKeyDown != FALSE,
          .repeat_count = key.wRepeatCount,
          .virtual_key = key.wVirtualKeyCode,
          .scan_code = key.wVirtualScanCode,
          .character = static_cast<char16_t>(key.uChar.UnicodeChar),
          .control_state = key.dwControlKeyState};
}

// A fill for ReadAhead from a handle whose reads never wait (a disk file).
auto ReadFileBlock(HANDLE handle) {
  return [handle](std::span<std::uint8_t> block) -> std::ptrdiff_t {
    DWORD read = 0;
    if (ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) == 0 ||
        read == 0) {
      return ReadAhead::kEnded;
    }
    return static_cast<std::ptrdiff_t>(read);
  };
}

std::wstring Utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
  return text;
}

}  // namespace

// Bytes read ahead from a pipe or device by a thread that may wait in ReadFile for as long as
// the writer takes, so the thread owns its own handle and shares this with the console; it ends
// at the end of the input, or with the process.
struct WindowsConsole::RedirectedInput {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  std::size_t next = 0;
  bool ended = false;
  std::uint64_t breaks_taken = 0;  // break requests the sink has taken
  std::uint64_t breaks_seen = 0;   // ... as of the last WaitReadable

  static void Read(const std::shared_ptr<RedirectedInput>& input, HANDLE handle) {
    std::array<char, 256> block{};
    for (;;) {
      DWORD read = 0;
      const bool ok =
          ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) != 0 &&
          read > 0;
      {
        std::lock_guard lock(input->mutex);
        if (ok) {
          input->bytes.append(block.data(), read);
        } else {
          input->ended = true;
        }
      }
      input->changed.notify_all();
      if (!ok) break;
    }
    CloseHandle(handle);
  }
};

WindowsConsole::WindowsConsole()
    : WindowsConsole(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) {}

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output)
    : input_(input),
      output_(output),
      input_is_console_(IsConsoleHandle(input)),
      output_is_console_(IsConsoleHandle(output)),
      input_type_(GetFileType(input)),
      stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  g_state.input = input;
  g_state.output = output;
  g_state.input_mode_changed.store(false);
  g_state.cursor_hidden.store(false);
  g_state.sink.store(nullptr);
  g_state.leaving.store(false);
  g_state.closed.store(false);
  g_state.final_restore.Reset();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (output_is_console_ && GetConsoleMode(output, &g_state.output_mode) != 0 &&
      GetConsoleCursorInfo(output, &g_state.cursor) != 0 &&
      GetConsoleScreenBufferInfo(output, &info) != 0) {
    g_state.attributes = info.wAttributes;
    start_attributes_ = info.wAttributes;
    g_state.output_saved.store(true);
  } else {
    g_state.output_saved.store(false);
  }
  if (!input_is_console_ && input_type_ != FILE_TYPE_DISK) {
    redirected_ = std::make_shared<RedirectedInput>();
    HANDLE own = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &own, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) != 0) {
      StartThread([input = redirected_, own] { RedirectedInput::Read(input, own); }).detach();
    } else {
      redirected_->ended = true;
    }
  }
  g_state.console.store(this, std::memory_order_release);
  g_state.active.store(true, std::memory_order_release);
  SetConsoleCtrlHandler(HandleControlEvent, TRUE);
  g_previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  g_previous_terminate = std::set_terminate(OnTerminate);
  // Room for the crash filter when the stack overflows.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
}

WindowsConsole::~WindowsConsole() {
  Restore();
  std::set_terminate(g_previous_terminate);
  SetUnhandledExceptionFilter(g_previous_filter);
  SetConsoleCtrlHandler(HandleControlEvent, FALSE);
  g_state.console.store(nullptr, std::memory_order_release);
  g_state.active.store(false, std::memory_order_release);
  if (console_input_ != INVALID_HANDLE_VALUE) CloseHandle(console_input_);
  CloseHandle(stop_event_);
}

int WindowsConsole::ReadByte() {
  if (redirected_) {
    RedirectedInput& in = *redirected_;
    std::lock_guard lock(in.mutex);
    if (in.next < in.bytes.size()) return static_cast<unsigned char>(in.bytes[in.next++]);
    in.bytes.clear();
    in.next = 0;
    return in.ended ? kEndOfInput : kNoByte;
  }
  return input_buffer_.Next(ReadFileBlock(input_));
}

void WindowsConsole::WaitReadable() {
  if (redirected_) {
    RedirectedInput& in = *redirected_;
    std::unique_lock lock(in.mutex);
    // A break request taken since the last wait, even before this one began, ends it.
    in.changed.wait(lock, [&] {
      return in.next < in.bytes.size() || in.ended || in.breaks_taken != in.breaks_seen;
    });
    in.breaks_seen = in.breaks_taken;
    return;
  }
  input_buffer_.FillIfEmpty(ReadFileBlock(input_));  // a disk file's read never waits
}

void WindowsConsole::BreakTaken() {
  if (!redirected_) return;  // on a console the sink itself wakes its waiter
  {
    std::lock_guard lock(redirected_->mutex);
    ++redirected_->breaks_taken;
  }
  redirected_->changed.notify_all();
}

void WindowsConsole::StartWatcher(KeySink& sink) {
  if (!watcher_once_.First()) return;
  if (!input_is_console_) {
    TakeExtendedFlagsOfTheConsole();
    g_state.sink.store(&sink, std::memory_order_release);
    return;
  }
  DWORD mode = 0;
  if (GetConsoleMode(input_, &mode) != 0) {
    g_state.input_mode = mode;
    g_state.input_mode_changed.store(true, std::memory_order_release);
    // A mode read without ENABLE_EXTENDED_FLAGS shows Quick Edit and insert mode as off
    // whatever they are, so there is nothing to give back: they are left as they are.
    const DWORD extended_off = (mode & ENABLE_EXTENDED_FLAGS) != 0 ? kExtendedOff : 0;
    SetConsoleMode(input_, (mode & ~(kRawInputOff | extended_off)) | ENABLE_WINDOW_INPUT);
  }
  g_state.sink.store(&sink, std::memory_order_release);
  std::lock_guard lock(lifecycle_mutex_);
  reader_ = StartThread([this] { ReaderLoop(); });
}

// Input from a pipe or a file beside a console window: a mouse selection in the window would
// freeze the drawing just the same, so Quick Edit and insert mode go off through the console's
// own input for the run; the rest of its mode is not the program's (Ctrl+C stays a signal).
void WindowsConsole::TakeExtendedFlagsOfTheConsole() {
  if (!output_is_console_) return;
  console_input_ =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console_input_ == INVALID_HANDLE_VALUE || GetConsoleMode(console_input_, &mode) == 0 ||
      (mode & ENABLE_EXTENDED_FLAGS) == 0) {
    return;  // no console input, or a mode that hides the flags: nothing to give back
  }
  g_state.input = console_input_;
  g_state.input_mode = mode;
  g_state.input_mode_changed.store(true, std::memory_order_release);
  SetConsoleMode(console_input_, mode & ~kExtendedOff);
}

void WindowsConsole::StopWatcher() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    SetEvent(stop_event_);
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  }
  g_state.sink.store(nullptr, std::memory_order_release);
  RestoreInputMode();
}

void WindowsConsole::ReaderLoop() {
  std::array<INPUT_RECORD, 64> records{};
  std::vector<KeyPress> presses;
  const std::array<HANDLE, 2> handles = {stop_event_, input_};
  for (;;) {
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return;
    DWORD count = 0;
    if (woken != WAIT_OBJECT_0 + 1 ||
        ReadConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &count) ==
            0) {
      EmergencyExit();  // the console has gone
    }
    bool resized = false;
    for (DWORD i = 0; i < count; ++i) {
      const INPUT_RECORD& record = records[i];
      if (record.EventType == KEY_EVENT) {
        MapWindowsKeyRecord(ToRecord(record.Event.KeyEvent), presses);
      } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        resized = true;
      }
      // Mouse, focus and menu records mean nothing here.
    }
    KeySink* const sink = g_state.sink.load(std::memory_order_acquire);
    if (sink != nullptr) {
      for (const KeyPress& press : presses) sink->OnKeyPress(press);
    }
    presses.clear();
    if (resized) resize_handler_.Run();
  }
}

void WindowsConsole::Write(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  WriteLocked(bytes, false);
}

void WindowsConsole::WriteLocked(std::string_view bytes, bool final) {
  if (output_gone_ || bytes.empty() || (g_state.closed.load() && !final)) return;
  if (output_is_console_) {
    const std::wstring text = Utf16(bytes);
    DWORD written = 0;
    if (WriteConsoleW(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ==
        0) {
      output_gone_ = true;
    }
    return;
  }
  WriteWatch& watch = *write_watch_;
  while (!bytes.empty() && !watch.stalled.load()) {
    DWORD written = 0;
    // Marked as the writer for the way out, which cancels a write that takes nothing.
    watch.writer.store(ThisThread());
    const bool ok =
        WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0;
    watch.writer.store(nullptr);
    if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) {
      watch.stalled.store(true);  // cancelled: nothing more waits on this output
      return;
    }
    if (!ok || written == 0) {
      output_gone_ = true;  // a closed pipe, a full disk: drop the rest quietly
      return;
    }
    watch.written.fetch_add(written);
    bytes.remove_prefix(written);
  }
}

void WindowsConsole::BeginLeaving() {
  if (g_state.leaving.exchange(true)) return;
  // Watched on a thread of its own from now on, so that a write the way out makes later (a
  // release hook's, the restore's) cannot hang on the output either; it ends by itself.
  try {
    StartThread([watch = write_watch_] {
      for (int round = 0; round < 8 && !watch->stalled.load(); ++round) watch->CancelStalled();
    }).detach();
  } catch (const std::system_error&) {
    write_watch_->CancelStalled();  // no thread to be had: the write now in progress at least
  }
}

void WindowsConsole::WriteWatch::CancelStalled() {
  // A write in progress that takes nothing for kPatience is cancelled; what it could not write
  // is dropped. Returns after about four times kPatience, or once no write is in progress.
  using Steady = std::chrono::steady_clock;
  std::uint64_t seen = written.load();
  auto since = Steady::now();
  for (const auto give_up = since + 4 * kPatience; Steady::now() < give_up;) {
    const HANDLE in_write = writer.load();
    if (in_write == nullptr) {
      since = Steady::now();
    } else if (written.load() != seen) {
      seen = written.load();
      since = Steady::now();
    } else if (Steady::now() - since >= kPatience) {
      CancelSynchronousIo(in_write);
    }
    Sleep(5);
  }
}

void WindowsConsole::CloseOutput(bool crash) {
  if (write_watch_->writer.load() != nullptr) write_watch_->CancelStalled();
  // The write lock within a bound: a crash may have come inside a write.
  std::unique_lock lock(write_mutex_, std::try_to_lock);
  for (const auto give_up = std::chrono::steady_clock::now() + kPatience;
       !lock.owns_lock() && std::chrono::steady_clock::now() < give_up;) {
    Sleep(1);
    static_cast<void>(lock.try_lock());
  }
  // The restore sequences only outside a crash, which must not allocate.
  if (crash) return;
  const std::string bytes = restores_.TakeNewestFirst();
  if (lock.owns_lock()) WriteLocked(bytes, true);
}

TerminalOutput::Size WindowsConsole::GetSize() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (output_is_console_ && GetConsoleScreenBufferInfo(output_, &info) != 0) {
    return {info.srWindow.Bottom - info.srWindow.Top + 1,
            info.srWindow.Right - info.srWindow.Left + 1};
  }
  return {};
}

void WindowsConsole::AddRestoreSequence(std::string_view bytes) { restores_.Add(bytes); }

void WindowsConsole::SetResizeHandler(std::function<void()> handler) {
  resize_handler_.Set(std::move(handler));
}

void WindowsConsole::HideCursor() {
  // Under the write lock, which the final restore takes once it has closed the console: a hide
  // is either done before it, and undone by it, or not done at all. (Looked at first without
  // the lock, so that a caller in a loop cannot keep the restore from it.)
  if (g_state.closed.load()) return;
  const std::lock_guard lock(write_mutex_);
  if (g_state.closed.load() || !g_state.output_saved.load() ||
      g_state.cursor_hidden.exchange(true)) {
    return;
  }
  CONSOLE_CURSOR_INFO hidden = g_state.cursor;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(output_, &hidden);
}

void WindowsConsole::ShowCursor() {
  const std::lock_guard lock(write_mutex_);
  RestoreCursor();
}

void WindowsConsole::Restore() {
  g_state.leaving.store(true);
  StopWatcher();
  FinalRestore(Ender::kProgram);
}

}  // namespace kestrelon::host::windows
