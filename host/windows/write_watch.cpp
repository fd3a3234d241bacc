#include "host/windows/write_watch.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "host/windows/console_way_out.h"

namespace kestrelon::host::windows {

namespace {

// Small enough that a reader that takes a little at a time shows as progress.
constexpr std::size_t kPiece = 512;
constexpr DWORD kLookMs = 5;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kPatienceNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(way_out::kPatience).count();

}  // namespace

WriteWatch::~WriteWatch() {
  stop_.store(true);
  if (const HANDLE thread = thread_.load(); thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

bool WriteWatch::Lock(bool bounded) {
  const std::int64_t give_up = Now() + kPatienceNs;
  while (busy_.exchange(true, std::memory_order_acquire)) {
    if (bounded && Now() >= give_up) return false;  // its holder failed inside
    Sleep(0);
  }
  return true;
}

WriteWatch::Result WriteWatch::Write(std::string_view bytes, bool final) {
  while (!bytes.empty()) {
    if (way_out::Stalled()) return Result::kStalled;
    if (way_out::Closed() && !final) return Result::kWritten;  // dropped: the way out is here
    const std::string_view piece = bytes.substr(0, kPiece);
    // The final restore's own bytes may come from a crash on a thread that holds the lock.
    if (!Lock(final)) return Result::kGone;
    writer_.store(GetCurrentThreadId());
    way_out::OutputFull();  // the patience counts from this piece's start
    Unlock();
    DWORD written = 0;
    const bool ok =
        WriteFile(output_, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) != 0;
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    Lock(false);
    writer_.store(0);
    Unlock();
    // Cancelled: the patience ran out, and nothing more waits on this output.
    if (!ok && error == ERROR_OPERATION_ABORTED) return Result::kStalled;
    if (!ok || written == 0) return Result::kGone;  // a closed pipe, a full disk
    // Taken: also what a look that found the patience gone and cancelled nothing marked stalled.
    way_out::OutputTook();
    bytes.remove_prefix(written);
  }
  return Result::kWritten;
}

WriteWatch::Look WriteWatch::LookAndCancel() {
  if (cancelled_.load()) return Look::kCancelled;
  if (!Lock(true)) return Look::kWriting;
  Look look = Look::kNoWrite;
  if (const DWORD writer = writer_.load(); writer != 0) {
    look = Look::kWriting;
    if (way_out::PatienceLeftMs() == 0) {
      // The writer cannot leave this write while the lock is held, so the cancel reaches this
      // write or none (when it has just ended, and waits to unmark itself).
      const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, writer);
      if (thread != nullptr) {
        if (CancelSynchronousIo(thread) != 0) {
          cancelled_.store(true);
          look = Look::kCancelled;
        }
        CloseHandle(thread);
      }
    }
  }
  Unlock();
  return look;
}

DWORD WINAPI WriteWatch::Watch(void* self) {
  auto& watch = *static_cast<WriteWatch*>(self);
  while (!watch.stop_.load() && watch.LookAndCancel() != Look::kCancelled) Sleep(kLookMs);
  return 0;
}

bool WriteWatch::StartWatching() {
  if (watching_.exchange(true)) return thread_.load() != nullptr;
  // A thread of the system's own: the crash filter may start it, where nothing may allocate.
  const HANDLE thread = CreateThread(nullptr, SIZE_T{64} * 1024, Watch, this,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  thread_.store(thread);
  return thread != nullptr;
}

void WriteWatch::CancelStalled() {
  const std::int64_t give_up = Now() + kPatienceNs + kPatienceNs / 5;
  while (LookAndCancel() == Look::kWriting && Now() < give_up) Sleep(kLookMs);
}

}  // namespace kestrelon::host::windows
