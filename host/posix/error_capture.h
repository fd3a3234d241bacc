#pragma once

#include <string_view>

#include "host/error_capture.h"

namespace kestrelon::host::posix::error_capture {

// host::ErrorCapture's POSIX half: descriptor 2 is the write end of a non-blocking pipe.
const ErrorCapture::Platform& Platform();
// Descriptor 2 is the terminal on terminal_fd; a file, a pipe, another terminal or /dev/null
// is left alone.
bool StandardErrorIs(int terminal_fd);

// Async-signal-safe, any thread: ErrorCapture::TakeBack for this platform.
std::string_view GiveBack();

}  // namespace kestrelon::host::posix::error_capture
