#pragma once

#include <windows.h>

#include <thread>

namespace kestrelon::host::windows {

// Standard error held (host/error_drain.h) while its handle is a console's (a process has one
// console: the one the picture is drawn on): the handle and the C runtime's descriptor 2 both
// go to the pipe then, and a file, a pipe or nothing is left alone. One at a time per process,
// like the console that owns it; a constructor that cannot get its pipe or its thread takes
// nothing.
class ErrorCapture {
 public:
  explicit ErrorCapture(bool output_is_console);
  // Gives standard error back if the final restore has not, dropping what came.
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

 private:
  std::thread drain_;
};

namespace error_capture {

// Any thread, the crash filter's too. The standard error handle and descriptor 2 are given
// back, once; then what came on them meanwhile (the last few KiB, whole lines) is written to
// the console, as the bytes came. Nothing for every later caller. Allocates nothing.
void GiveBack();

}  // namespace error_capture

}  // namespace kestrelon::host::windows
