#pragma once

#include "host/error_capture.h"

namespace kestrelon::host::windows::error_capture {

// host::ErrorCapture's Windows half, where the standard error handle is a console's (a process
// has one console: the one the picture is drawn on): the handle and the C runtime's descriptor
// 2 both go to the pipe; a file, a pipe or nothing is left alone.
const ErrorCapture::Platform& Platform();

// Any thread, the crash filter's too. ErrorCapture::TakeBack for this platform; then what came
// is written to the console, as the bytes came. Allocates nothing.
void GiveBack();

}  // namespace kestrelon::host::windows::error_capture
