#include "host/windows/error_capture.h"

#include <fcntl.h>
#include <io.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "host/error_drain.h"
#include "host/threads.h"

namespace kestrelon::host::windows {

namespace {

struct CaptureState {
  ErrorDrain drain;          // the tail, and the handshake that hands it to GiveBack
  HANDLE console = nullptr;  // the standard error handle as it was
  int console_fd = -1;       // descriptor 2 as it was, on a descriptor of its own
  int write_fd = -1;         // the pipe's write end, which is also the standard error handle
  HANDLE read = nullptr;     // the pipe's read end, the drain's
  HANDLE drained = nullptr;  // set once the drain has read the pipe to its end
  std::atomic<HANDLE> drain_thread{nullptr};  // for a read to be cancelled
};
CaptureState g_capture;

// How long GiveBack waits for the drain to read what is left once this process's write end is
// closed; a child's copy of it keeps the pipe open beyond that.
constexpr int kDrainPatienceMs = 250;
// How often the end tries to cancel a read that a child's write end keeps waiting, a
// millisecond apart.
constexpr int kCancelTries = 500;

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void Drain() {
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) != 0) {
    g_capture.drain_thread.store(self);
  }
  std::array<char, 512> block{};
  for (;;) {
    DWORD read = 0;
    if (ReadFile(g_capture.read, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) ==
            0 ||
        read == 0) {
      break;  // every writer has gone, or the read was cancelled
    }
    if (g_capture.drain.Enter()) {
      g_capture.drain.tail().Append({block.data(), read});
      g_capture.drain.Leave();
    }
  }
  SetEvent(g_capture.drained);
}

// Standard error given back, once; what came, or empty for every later caller.
std::string_view TakeBack() {
  if (!g_capture.drain.Release()) return {};
  SetStdHandle(STD_ERROR_HANDLE, g_capture.console);
  // Closes this process's write ends: descriptor 2's copy, then the handle's own descriptor.
  _dup2(g_capture.console_fd, 2);
  _close(g_capture.write_fd);
  WaitForSingleObject(g_capture.drained, static_cast<DWORD>(kDrainPatienceMs));
  if (!g_capture.drain.Stop([](int ms) { Sleep(static_cast<DWORD>(ms)); }, kDrainPatienceMs)) {
    return {};
  }
  return g_capture.drain.Lines();
}

void CloseAll(std::initializer_list<HANDLE> handles) {
  for (HANDLE handle : handles) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

}  // namespace

ErrorCapture::ErrorCapture(bool output_is_console) {
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  if (!output_is_console || !IsConsoleHandle(console)) return;
  // The write end is inheritable, as standard error is; the read end is the drain's alone.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (CreatePipe(&read, &write, &inherit, 0) == 0) return;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const int console_fd = _dup(2);
  // From here on the descriptor owns the write end.
  const int write_fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(write), _O_BINARY);
  if (drained == nullptr || console_fd < 0 || write_fd < 0) {
    if (console_fd >= 0) _close(console_fd);
    if (write_fd >= 0) {
      _close(write_fd);
    } else {
      CloseHandle(write);
    }
    CloseAll({read, drained});
    return;
  }
  g_capture.drain.Begin();
  g_capture.console = console;
  g_capture.console_fd = console_fd;
  g_capture.read = read;
  g_capture.drained = drained;
  g_capture.drain_thread.store(nullptr);
  try {
    drain_ = StartThread([] { Drain(); });
  } catch (const std::system_error&) {
    // No thread to be had: standard error stays as it is.
  }
  // Descriptor 2 gets a copy of the write end, the standard error handle is the write end
  // itself, kept open by its own descriptor until GiveBack.
  if (!drain_.joinable() || _dup2(write_fd, 2) != 0) {
    _close(write_fd);
    if (drain_.joinable()) drain_.join();  // it has read the pipe to its end: no writer left
    _close(console_fd);
    CloseAll({read, drained, g_capture.drain_thread.exchange(nullptr)});
    g_capture.read = nullptr;
    g_capture.drained = nullptr;
    return;
  }
  SetStdHandle(STD_ERROR_HANDLE, write);
  g_capture.write_fd = write_fd;
  g_capture.drain.Hold();
}

ErrorCapture::~ErrorCapture() {
  if (!drain_.joinable()) return;
  TakeBack();
  // A child's copy of the write end may keep the drain in its read.
  for (int tries = 0; WaitForSingleObject(g_capture.drained, 0) != WAIT_OBJECT_0; ++tries) {
    if (tries == kCancelTries) {
      drain_.detach();  // a read that cannot be cancelled: the thread keeps what it uses
      return;
    }
    if (const HANDLE drain = g_capture.drain_thread.load()) CancelSynchronousIo(drain);
    Sleep(1);
  }
  drain_.join();
  _close(g_capture.console_fd);
  CloseAll({g_capture.read, g_capture.drained, g_capture.drain_thread.exchange(nullptr)});
  g_capture.console_fd = -1;
  g_capture.read = nullptr;
  g_capture.drained = nullptr;
}

namespace error_capture {

void GiveBack() {
  const std::string_view text = TakeBack();
  DWORD written = 0;
  if (!text.empty()) {
    WriteFile(g_capture.console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace error_capture

}  // namespace kestrelon::host::windows
