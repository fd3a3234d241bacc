#pragma once

#include <string_view>
#include <thread>

#include "host/error_drain.h"

namespace kestrelon::host {

// Standard error held (error_drain.h) while it is the terminal the picture is drawn on: the
// platform points it at a pipe that a thread of its own drains, and the final restore gives it
// back. One at a time per process, like the terminal that owns it; a capture that cannot get
// its pipe or its thread takes nothing.
class ErrorCapture {
 public:
  // The platform's half, on fixed storage of its own: the give-back runs in signal handlers
  // and crash filters too, on any thread.
  struct Platform {
    ErrorDrain* drain;
    // The pipe, and standard error kept aside as it is; false, with nothing left open: none.
    bool (*open)();
    // Starts the thread that reads the pipe into drain's tail (between Enter and Leave) until
    // end stops it; throws std::system_error when no thread can be had.
    std::thread (*start_drain)();
    // Standard error at the pipe; false: left as it was.
    bool (*point_at_pipe)();
    // Async-signal-safe: standard error as it was kept, and no write end of this process's
    // left on the pipe.
    void (*point_back)();
    // Async-signal-safe, or null: once the drain has stopped, what came after its last read.
    void (*read_rest)();
    // Stops the drain (joined, or left where it cannot be) and closes what open opened.
    void (*end)(std::thread& drain);
    void (*sleep_ms)(int milliseconds);
    // How long the give-back waits for the drain to finish one read; a drain that is itself
    // the thread that crashed never does.
    int patience_ms;
  };

  // Takes standard error when applies holds (it is the terminal) and the platform can.
  ErrorCapture(const Platform& platform, bool applies);
  // Gives standard error back if the final restore has not, dropping what came.
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // Async-signal-safe, any thread. Standard error is given back, once; returns what came on it
  // meanwhile, as ErrorTail::Lines gives it (the last few KiB, whole lines), in storage that
  // stays valid until the next capture. Empty when nothing was taken or nothing came, and for
  // every later caller.
  static std::string_view TakeBack(const Platform& platform);

 private:
  const Platform& platform_;
  std::thread drain_;
};

}  // namespace kestrelon::host
