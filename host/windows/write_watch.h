#pragma once

#include <windows.h>

#include <atomic>
#include <string_view>

namespace kestrelon::host::windows {

// The writes to a file or pipe, as the way out watches them: from the start of the way out, a
// write whose piece has taken nothing for the way out's patience (`kestrelon | more` with more
// paused; way_out::PatienceLeftMs) is cancelled, and nothing waits on that output again. Bytes go
// out in small pieces, so that a slow reader shows as progress; only a write that is still the one
// looked at is cancelled. Allocates nothing: the crash filter uses it too.
class WriteWatch {
 public:
  enum class Result { kWritten, kStalled, kGone };

  explicit WriteWatch(HANDLE output) : output_(output) {}
  // Stops the watching thread and waits for it (a few milliseconds at most).
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // Every byte, unless the output stalls or goes; under the caller's write lock. Once the way
  // out is closed, only final bytes go on.
  Result Write(std::string_view bytes, bool final);
  // From now on a write that takes nothing is cancelled, on a thread of its own that watches
  // until the watch goes or a write was cancelled. Idempotent. False when no thread could be had.
  bool StartWatching();
  // On the calling thread, for when no watching thread could be had: waits until no write is in
  // progress, or cancels the one that takes nothing; at most about way_out::kPatience.
  void CancelStalled();

 private:
  enum class Look { kNoWrite, kWriting, kCancelled };

  static DWORD WINAPI Watch(void* self);
  // The writer's marks and the canceller's look-and-cancel, one at a time: a write that ended
  // between the look and the cancel is never the next one's.
  bool Lock(bool bounded);
  void Unlock() { busy_.store(false, std::memory_order_release); }
  Look LookAndCancel();

  const HANDLE output_;
  std::atomic<bool> busy_{false};
  std::atomic<DWORD> writer_{0};        // the thread inside WriteFile, 0 when none
  std::atomic<bool> cancelled_{false};  // a write was cancelled: the watching is over
  std::atomic<bool> watching_{false};
  std::atomic<bool> stop_{false};
  std::atomic<HANDLE> thread_{nullptr};
};

}  // namespace kestrelon::host::windows
