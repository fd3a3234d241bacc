#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrelon::host {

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

}  // namespace kestrelon::host
