#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <thread>

#include "host/watcher_handler_slot.h"

namespace kestrelon::host::windows {

// The keyboard reader on a console's input: a thread that waits on the input handle and a stop
// event, maps key records to PC key presses for the way out's sink (way_out::Sink) and runs the
// resize handler at a buffer-size record. An input that fails means the console has gone: the
// process ends at once with status 0.
class ConsoleReader {
 public:
  explicit ConsoleReader(HANDLE input);
  ~ConsoleReader();
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

  void Start();
  // Idempotent; from the reader's own thread it does not wait for itself.
  void Stop();
  // The handler runs on the reader thread (see WatcherHandlerSlot).
  void SetResizeHandler(std::function<void()> handler);

 private:
  void Loop();

  const HANDLE input_;
  std::mutex lifecycle_mutex_;  // starting and stopping the thread
  HANDLE stop_event_ = nullptr;
  std::thread thread_;
  WatcherHandlerSlot resize_handler_;
};

}  // namespace kestrelon::host::windows
