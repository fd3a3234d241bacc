#include "host/windows/console_modes.h"

#include "host/windows/console_way_out.h"

namespace kestrelon::host::windows {

namespace {

constexpr DWORD kRawInputOff = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                               ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// With Quick Edit a mouse selection freezes every output call, the drawing and a counted second
// with them; insert mode is the other extended flag. Both change only with
// ENABLE_EXTENDED_FLAGS.
constexpr DWORD kExtendedOff = ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;

}  // namespace

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void SetWatcherInputMode(HANDLE input) {
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0) return;
  way_out::SaveInputMode(input, mode);
  // A mode read without ENABLE_EXTENDED_FLAGS shows Quick Edit and insert mode as off whatever
  // they are, so there is nothing to give back: they are left as they are.
  const DWORD extended_off = (mode & ENABLE_EXTENDED_FLAGS) != 0 ? kExtendedOff : 0;
  SetConsoleMode(input, (mode & ~(kRawInputOff | extended_off)) | ENABLE_WINDOW_INPUT);
}

void TakeExtendedFlags(HANDLE console_input) {
  DWORD mode = 0;
  if (console_input == INVALID_HANDLE_VALUE || GetConsoleMode(console_input, &mode) == 0 ||
      (mode & ENABLE_EXTENDED_FLAGS) == 0) {
    return;  // no console input, or a mode that hides the flags: nothing to give back
  }
  way_out::SaveInputMode(console_input, mode);
  SetConsoleMode(console_input, mode & ~kExtendedOff);
}

}  // namespace kestrelon::host::windows
