#include "host/windows/error_capture.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <utility>

#include "host/error_drain.h"
#include "host/threads.h"

namespace kestrelon::host::windows {

namespace {

struct CaptureState {
  ErrorDrain drain;          // the tail, and the handshake that hands it to GiveBack
  HANDLE console = nullptr;  // the standard error handle as it was
  int console_fd = -1;       // descriptor 2 as it was, on a descriptor of its own
  int write_fd = -1;         // the pipe's write end, which is also the standard error handle
  HANDLE write = nullptr;    // that handle, owned by write_fd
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

void CloseAll(std::initializer_list<HANDLE> handles) {
  for (HANDLE handle : handles) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

bool Open() {
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  if (!IsConsoleHandle(console)) return false;
  // The write end is inheritable, as standard error is; the read end is the drain's alone.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (CreatePipe(&read, &write, &inherit, 0) == 0) return false;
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
    return false;
  }
  g_capture.console = console;
  g_capture.console_fd = console_fd;
  g_capture.write_fd = write_fd;
  g_capture.write = write;
  g_capture.read = read;
  g_capture.drained = drained;
  g_capture.drain_thread.store(nullptr);
  return true;
}

std::thread StartDrain() {
  return StartThread([] { Drain(); });
}

bool PointAtPipe() {
  // Descriptor 2 gets a copy of the write end, the standard error handle is the write end
  // itself, kept open by its own descriptor until the give-back.
  if (_dup2(g_capture.write_fd, 2) != 0) return false;
  SetStdHandle(STD_ERROR_HANDLE, g_capture.write);
  return true;
}

void PointBack() {
  SetStdHandle(STD_ERROR_HANDLE, g_capture.console);
  // Closes this process's write ends: descriptor 2's copy, then the handle's own descriptor.
  _dup2(g_capture.console_fd, 2);
  _close(std::exchange(g_capture.write_fd, -1));
  WaitForSingleObject(g_capture.drained, static_cast<DWORD>(kDrainPatienceMs));
}

void End(std::thread& drain) {
  // Where standard error never went to the pipe its write end is still open here: closed, the
  // drain reads the pipe to its end.
  if (g_capture.write_fd >= 0) _close(std::exchange(g_capture.write_fd, -1));
  if (drain.joinable()) {
    // A child's copy of the write end may keep the drain in its read.
    for (int tries = 0; WaitForSingleObject(g_capture.drained, 0) != WAIT_OBJECT_0; ++tries) {
      if (tries == kCancelTries) {
        drain.detach();  // a read that cannot be cancelled: the thread keeps what it uses
        return;
      }
      if (const HANDLE thread = g_capture.drain_thread.load()) CancelSynchronousIo(thread);
      Sleep(1);
    }
    drain.join();
  }
  _close(std::exchange(g_capture.console_fd, -1));
  CloseAll({std::exchange(g_capture.read, nullptr), std::exchange(g_capture.drained, nullptr),
            g_capture.drain_thread.exchange(nullptr)});
  g_capture.write = nullptr;
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

const ErrorCapture::Platform kPlatform{
    .drain = &g_capture.drain,
    .open = Open,
    .start_drain = StartDrain,
    .point_at_pipe = PointAtPipe,
    .point_back = PointBack,
    .read_rest = nullptr,
    .end = End,
    .sleep_ms = SleepMs,
    .patience_ms = kDrainPatienceMs,
};

}  // namespace

namespace error_capture {

const ErrorCapture::Platform& Platform() { return kPlatform; }

void GiveBack() {
  const std::string_view text = ErrorCapture::TakeBack(kPlatform);
  DWORD written = 0;
  if (!text.empty()) {
    WriteFile(g_capture.console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace error_capture

}  // namespace kestrelon::host::windows
