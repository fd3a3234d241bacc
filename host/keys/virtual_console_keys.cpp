/*
 * Merges the console's locks and modifiers into a plain Ctrl+C press, keeping the bits it already
 * has.
 */
#include "host/keys/virtual_console_keys.h"

namespace kestrelon::host {

namespace {
namespace sb = shift_bits;
namespace cl = console_locks;
namespace cm = console_modifiers;
}  // namespace

KeyPress WithConsoleState(KeyPress press, VirtualConsoleState state) {
  if (press != kConsoleCtrlC) return press;
  // One bit is enough: modifiers of 0x24, right Shift and Ctrl, keep 0x20 under this mask and
  // count as Shift.
  const bool shift = (state.modifiers & (cm::kShift | cm::kShiftLeft | cm::kShiftRight)) != 0;
  const bool alt = (state.modifiers & (cm::kAlt | cm::kAltGr)) != 0;
  press.shift =
      static_cast<std::uint8_t>(press.shift | (shift ? sb::kShift : 0) | (alt ? sb::kAlt : 0) |
                                ((state.lock_flags & cl::kNumLock) != 0 ? sb::kNumLock : 0) |
                                ((state.lock_flags & cl::kCapsLock) != 0 ? sb::kCapsLock : 0));
  return press;
}

}  // namespace kestrelon::host
