#pragma once

#include <windows.h>

#include <thread>

namespace kestrelon::host::windows {

// Standard error while the program owns the console. When the standard error handle is a
// console's (a process has one console: the one the picture is drawn on), it and the C
// runtime's descriptor 2 become a pipe that a thread of its own drains, so that no library's
// message lands in the picture and no writer waits on it; the final restore gives them back
// (error_capture::GiveBack) and writes what came after the console is put back. Standard error
// that is a file, a pipe or nothing is left alone.
//
// One at a time per process, like the console that owns it. A constructor that cannot get its
// pipe or its thread takes nothing.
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
