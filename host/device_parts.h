#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "host/devices.h"

namespace kestrelon::host {

// Redirected input read ahead in blocks, so that most reads cost no system call. One thread.
class ReadAhead {
 public:
  // What a fill returns at the end of the input; the end is final.
  static constexpr std::ptrdiff_t kEnded = -1;

  // A byte is waiting, or the input has ended: Next answers without a fill.
  bool Ready() const { return next_ < length_ || ended_; }

  // Unless Ready, calls fill(block), which reads into the block and returns how many bytes it
  // read, 0 when none has come yet, or kEnded.
  template <typename Fill>
  void FillIfEmpty(Fill&& fill) {
    if (Ready()) return;
    const std::ptrdiff_t n = fill(std::span<std::uint8_t>(block_));
    if (n > 0) {
      next_ = 0;
      length_ = static_cast<std::size_t>(n);
    } else if (n < 0) {
      ended_ = true;
    }
  }

  // The next byte, KeyboardDevice::kNoByte or KeyboardDevice::kEndOfInput.
  template <typename Fill>
  int Next(Fill&& fill) {
    FillIfEmpty(std::forward<Fill>(fill));
    if (next_ < length_) return block_[next_++];
    return ended_ ? KeyboardDevice::kEndOfInput : KeyboardDevice::kNoByte;
  }

 private:
  std::array<std::uint8_t, 256> block_{};
  std::size_t next_ = 0;
  std::size_t length_ = 0;
  bool ended_ = false;
};

// A handler of the watcher's (a resize, the terminal's encoding): set from any thread, run on the
// watcher's. Set waits for a handler that is running, so that what the old handler reaches may
// go once Set returns; the caller must hold nothing that handler takes. From inside the handler,
// Set does not wait.
class WatcherHandlerSlot {
 public:
  void Set(std::function<void()> handler) {
    std::unique_lock running(running_, std::defer_lock);
    if (runner_.load() != std::this_thread::get_id()) running.lock();
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  void Run() {
    const std::lock_guard running(running_);
    std::function<void()> handler;
    {
      const std::lock_guard lock(mutex_);
      handler = handler_;
    }
    runner_.store(std::this_thread::get_id());
    if (handler) handler();
    runner_.store(std::thread::id());
  }

 private:
  std::mutex running_;  // held while a handler runs
  std::atomic<std::thread::id> runner_{};
  std::mutex mutex_;
  std::function<void()> handler_;
};

// For its lifetime, marks the one Owner of a process that may hold a process-wide resource (the
// terminal's modes, the process's handlers). A second at the same time is a programming error:
// the message, then abort.
template <typename Owner>
class SoleOwnership {
 public:
  explicit SoleOwnership(const char* message) {
    if (owned_.exchange(true)) {
      std::fputs(message, stderr);
      std::abort();
    }
  }
  ~SoleOwnership() { owned_.store(false); }
  SoleOwnership(const SoleOwnership&) = delete;
  SoleOwnership& operator=(const SoleOwnership&) = delete;

 private:
  static inline std::atomic<bool> owned_{false};
};

// True for the first caller of First only, whatever the thread.
class OnceOnly {
 public:
  bool First() { return !done_.exchange(true); }

 private:
  std::atomic<bool> done_{false};
};

}  // namespace kestrelon::host
