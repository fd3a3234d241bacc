#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kestrelon::host::windows {

// The writes to a file or pipe, as the way out watches them: from the start of the way out, a
// write that takes nothing for a while (`kestrelon | more` with more paused) is cancelled, and
// nothing waits on that output again. The state is shared with the watching thread, which may
// outlive the console.
class WriteWatch {
 public:
  enum class Result { kWritten, kStalled, kGone };

  explicit WriteWatch(HANDLE output) : output_(output) {}

  // Every byte, unless the output has stalled or gone; under the caller's write lock.
  Result Write(std::string_view bytes);
  // From now on a write that takes nothing is cancelled (see CancelStalled), on a thread of its
  // own that ends by itself. Idempotent.
  void StartWatching();
  // Cancels a write in progress that takes nothing for way_out::kPatience; what it could not
  // write is dropped. Returns after about four times that, or once no write is in progress.
  void CancelStalled() { shared_->CancelStalled(); }
  bool InWrite() const { return shared_->writer.load() != nullptr; }

 private:
  struct Shared {
    std::atomic<HANDLE> writer{nullptr};  // the thread inside WriteFile, null when none
    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> stalled{false};  // a write was cancelled: nothing waits on it again
    std::atomic<bool> watching{false};
    void CancelStalled();
  };

  const HANDLE output_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestrelon::host::windows
