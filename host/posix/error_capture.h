#pragma once

#include <string_view>
#include <thread>

namespace kestrelon::host::posix {

// Standard error held (host/error_drain.h) while descriptor 2 is the terminal the picture is
// drawn on: a non-blocking pipe then, and a file, a pipe, another terminal or /dev/null is left
// alone. One at a time per process, like the terminal that owns it; a constructor that cannot
// get its pipes or its thread takes nothing.
class ErrorCapture {
 public:
  explicit ErrorCapture(int terminal_fd);
  // Gives standard error back if the final restore has not, dropping what came.
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

 private:
  std::thread drain_;
};

namespace error_capture {

// Async-signal-safe, any thread. Descriptor 2 is given back, once; returns what came on it
// meanwhile, as ErrorTail::Lines gives it (the last few KiB, whole lines), in storage that
// stays valid until the next capture. Empty when nothing was taken or nothing came, and for
// every later caller.
std::string_view GiveBack();

}  // namespace error_capture

}  // namespace kestrelon::host::posix
