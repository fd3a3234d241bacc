#include "host/windows/windows_console.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "host/windows/console_modes.h"

namespace kestrelon::host::windows {

namespace {

std::wstring Utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
  return text;
}

// Beyond the patience of the write watch: the cancelled writer's way back to the lock.
constexpr std::chrono::milliseconds kLockSlack{100};

}  // namespace

WindowsConsole::WindowsConsole()
    : WindowsConsole(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) {}

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output)
    : input_(input),
      output_(output),
      input_is_console_(IsConsoleHandle(input)),
      output_is_console_(IsConsoleHandle(output)),
      write_watch_(output),
      reader_(input) {
  way_out::Arm(*this, input, output);
  if (output_is_console_) way_out::SaveOutput(output, &start_attributes_);
  if (!input_is_console_) redirected_.emplace(input);
  control_handler_.emplace();
  crash_filter_.emplace();
}

WindowsConsole::~WindowsConsole() {
  Restore();
  crash_filter_.reset();
  control_handler_.reset();
  way_out::Disarm();
  if (console_input_ != INVALID_HANDLE_VALUE) CloseHandle(console_input_);
}

int WindowsConsole::ReadByte() { return redirected_ ? redirected_->ReadByte() : kNoByte; }

void WindowsConsole::WaitReadable() {
  if (redirected_) redirected_->WaitReadable();
}

void WindowsConsole::BreakTaken() {
  if (redirected_) redirected_->BreakTaken();  // on a console the sink itself wakes its waiter
}

void WindowsConsole::StartWatcher(KeySink& sink) {
  if (!watcher_once_.First()) return;
  if (!input_is_console_) {
    if (output_is_console_) {
      console_input_ =
          CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      TakeExtendedFlags(console_input_);
    }
    way_out::SetSink(&sink);
    return;
  }
  SetWatcherInputMode(input_);
  way_out::SetSink(&sink);
  reader_.Start();
}

void WindowsConsole::StopWatcher() {
  reader_.Stop();
  way_out::SetSink(nullptr);
  way_out::GiveInputModeBack();
}

void WindowsConsole::Write(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  write_owner_.store(GetCurrentThreadId());
  WriteLocked(bytes, false);
  write_owner_.store(0);
}

void WindowsConsole::WriteLocked(std::string_view bytes, bool final) {
  // Closed first: a writer that comes after the final restore has closed the output touches
  // nothing of it.
  if ((way_out::Closed() && !final) || output_gone_ || bytes.empty()) return;
  if (output_is_console_) {
    const std::wstring text = Utf16(bytes);
    DWORD written = 0;
    if (WriteConsoleW(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ==
        0) {
      output_gone_ = true;
    }
    return;
  }
  // A closed pipe, a full disk: the rest is dropped quietly.
  if (write_watch_.Write(bytes, final) == WriteWatch::Result::kGone) output_gone_ = true;
}

void WindowsConsole::BeginLeaving() { way_out::BeginLeaving(); }

void WindowsConsole::WatchWrites() {
  if (!output_is_console_) write_watch_.StartWatching();
}

void WindowsConsole::CloseWriters(way_out::Ender ender) {
  const bool crash = ender == way_out::Ender::kCrash;
  // A write that takes nothing is cancelled from now on, the restore's own among them.
  if (!output_is_console_ && !write_watch_.StartWatching()) write_watch_.CancelStalled();
  // The write lock within a bound: a writer leaves at its next piece, or once cancelled. A crash
  // may have come inside a write of its own thread, which then goes on as the holder. Every
  // writer that takes the lock after this finds the console closed and leaves it alone.
  std::unique_lock lock(write_mutex_, std::defer_lock);
  const bool own_write = crash && write_owner_.load() == GetCurrentThreadId();
  const auto give_up = std::chrono::steady_clock::now() + way_out::kPatience + kLockSlack;
  while (!own_write && !lock.try_lock() && std::chrono::steady_clock::now() < give_up) Sleep(1);
  closing_for_crash_ = crash;
  output_ours_ = own_write || lock.owns_lock();
}

bool WindowsConsole::WriteFinal(std::string_view bytes) {
  if (!output_ours_ || output_gone_) return false;
  // A console's text goes through UTF-16, which allocates: a crash leaves it, and a console
  // needs no sequences of the list.
  if (closing_for_crash_ && output_is_console_) return true;
  WriteLocked(bytes, true);
  return !output_gone_;
}

void WindowsConsole::PutScreenBack() {
  if (!output_ours_ || !has_put_back_) return;
  has_put_back_ = false;
  if (put_back_.has_row) {
    SMALL_RECT region = put_back_.row;
    const SHORT width = static_cast<SHORT>(region.Right - region.Left + 1);
    WriteConsoleOutputW(output_, put_back_.cells.data(), {width, 1}, {0, 0}, &region);
  }
  SetConsoleCursorPosition(output_, put_back_.cursor);
}

std::unique_lock<std::mutex> WindowsConsole::LockForDrawing() {
  if (way_out::Closed()) return {};
  std::unique_lock lock(write_mutex_);
  if (way_out::Closed()) lock.unlock();
  return lock;
}

void WindowsConsole::KeepScreenPutBack(const ScreenPutBack* put_back) {
  has_put_back_ = put_back != nullptr;
  if (put_back != nullptr) put_back_ = *put_back;
}

TerminalOutput::Size WindowsConsole::GetSize() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (output_is_console_ && GetConsoleScreenBufferInfo(output_, &info) != 0) {
    return {info.srWindow.Bottom - info.srWindow.Top + 1,
            info.srWindow.Right - info.srWindow.Left + 1};
  }
  return {};
}

void WindowsConsole::AddRestoreSequence(std::string_view bytes) {
  way_out::AddRestoreSequence(bytes);
}

void WindowsConsole::SetResizeHandler(std::function<void()> handler) {
  reader_.SetResizeHandler(std::move(handler));
}

void WindowsConsole::HideCursor() {
  // Under the write lock, which the final restore takes once it has closed the console: a hide
  // is either done before it, and undone by it, or not done at all. (Looked at first without
  // the lock, so that a caller in a loop cannot keep the restore from it.)
  if (way_out::Closed()) return;
  const std::lock_guard lock(write_mutex_);
  way_out::HideCursor();
}

void WindowsConsole::ShowCursor() {
  const std::lock_guard lock(write_mutex_);
  way_out::ShowCursor();
}

void WindowsConsole::Restore() {
  way_out::BeginLeaving();
  StopWatcher();
  way_out::FinalRestore(way_out::Ender::kOrdinary);
}

}  // namespace kestrelon::host::windows
