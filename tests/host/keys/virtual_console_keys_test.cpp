/*
 * Checks how a Ctrl+C byte read from a Linux virtual console gains the locks and modifiers that
 * the byte itself cannot carry. FakeConsole holds the state a test chooses and is attached to a
 * TerminalInput before any bytes are fed; Read then feeds one read and returns its keys. The tests
 * cover the state's effect on the key, how often the console is asked, and the result when none is
 * attached.
 */
#include "host/keys/virtual_console_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/keys/terminal_input.h"
#include "support/key_press_print.h"

namespace kestrelon::host {

namespace {

namespace sb = shift_bits;
namespace cl = console_locks;
namespace cm = console_modifiers;

constexpr std::uint8_t kC = sb::kCtrl;

// A console whose state the test sets; it counts the questions.
class FakeConsole final : public VirtualConsoleKeyboard {
 public:
  VirtualConsoleState State() override {
    // Counted on every call, so a test can tell a read that asked once from one that asked for
    // each byte.
    ++questions;
    return state;
  }
  VirtualConsoleState state;
  int questions = 0;
};

// Each call is one read with its own InputEvents, which is what the question count depends on. The
// time stays at the clock's zero, so no timeout passes between calls.
std::vector<KeyPress> Read(TerminalInput& input, std::string_view bytes) {
  InputEvents out;
  input.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
             TerminalInput::Time{}, out);
  return out.keys;
}

struct Case {
  const char* name;
  std::string_view bytes;
  // Only the lower half counts as locks that are on: 0x70 sets bits in the upper half alone and
  // gives the same press as 0.
  std::uint8_t lock_flags;
  std::uint8_t modifiers;
  std::vector<KeyPress> keys;  // what the read gives
};

// The byte 3 is proof enough of Ctrl, so the press has Ctrl even when the modifiers read 0. Caps
// Lock, Num Lock, Shift and Alt are added to it, while Scroll Lock leaves no trace. With Scroll
// Lock, Num Lock and Shift all present, only Ctrl, Shift and Num Lock remain.
TEST(VirtualConsoleKeysTest, CtrlCByteCarriesTheLocksAndModifiersOfItsMoment) {
  const Case kCases[] = {
      // The break key's press: Ctrl+C with no lock and no other modifier.
      {"Ctrl+C", "\x03", 0, cm::kCtrl, {{3, 46, kC}}},
      {"left Ctrl+C", "\x03", 0, cm::kCtrl | cm::kCtrlLeft, {{3, 46, kC}}},
      {"right Ctrl+C", "\x03", 0, cm::kCtrl | cm::kCtrlRight, {{3, 46, kC}}},
      {"Ctrl+C, Scroll Lock on", "\x03", cl::kScrollLock, cm::kCtrl, {{3, 46, kC}}},
      {"Ctrl+C, Ctrl let go before the read", "\x03", 0, 0, {{3, 46, kC}}},
      {"Ctrl+C, default flags in the upper half", "\x03", 0x70, cm::kCtrl, {{3, 46, kC}}},
      // Ordinary keys of code 3.
      {"Ctrl+C, Caps Lock on", "\x03", cl::kCapsLock, cm::kCtrl, {{3, 46, kC | sb::kCapsLock}}},
      {"Ctrl+C, Num Lock on", "\x03", cl::kNumLock, cm::kCtrl, {{3, 46, kC | sb::kNumLock}}},
      {"Ctrl+C, Caps and Num Lock on",
       "\x03",
       cl::kCapsLock | cl::kNumLock,
       cm::kCtrl,
       {{3, 46, kC | sb::kCapsLock | sb::kNumLock}}},
      {"Shift+Ctrl+C", "\x03", 0, cm::kCtrl | cm::kShift, {{3, 46, kC | sb::kShift}}},
      {"left Shift+Ctrl+C", "\x03", 0, cm::kCtrl | cm::kShiftLeft, {{3, 46, kC | sb::kShift}}},
      {"right Shift+Ctrl+C", "\x03", 0, cm::kCtrl | cm::kShiftRight, {{3, 46, kC | sb::kShift}}},
      {"Alt+Ctrl+C read apart from its Esc",
       "\x03",
       0,
       cm::kCtrl | cm::kAlt,
       {{3, 46, kC | sb::kAlt}}},
      {"AltGr+Ctrl+C", "\x03", 0, cm::kCtrl | cm::kAltGr, {{3, 46, kC | sb::kAlt}}},
      {"Shift+Ctrl+C, Scroll Lock and Num Lock on",
       "\x03",
       cl::kScrollLock | cl::kNumLock,
       cm::kCtrl | cm::kShift,
       {{3, 46, kC | sb::kShift | sb::kNumLock}}},
      // Alt+Ctrl+C as the console sends it in one read: Esc, then the byte; no PC key.
      {"Alt+Ctrl+C", "\x1b\x03", 0, cm::kCtrl | cm::kAlt, {}},
      // Every other key stays as the decoder gives it.
      {"c, Caps Lock on", "C", cl::kCapsLock, 0, {{'C', 46, sb::kShift}}},
      {"Ctrl+D, Caps Lock on", "\x04", cl::kCapsLock, cm::kCtrl, {{4, 32, kC}}},
      {"two Ctrl+C in one read",
       "\x03x\x03",
       cl::kNumLock,
       cm::kCtrl,
       {{3, 46, kC | sb::kNumLock}, {'x', 45, 0}, {3, 46, kC | sb::kNumLock}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.state = {c.lock_flags, c.modifiers};
    TerminalInput input;
    input.SetConsoleKeyboard(&console);
    EXPECT_EQ(Read(input, c.bytes), c.keys);
  }
}

// The count goes 0, 1, 2: letters and an arrow ask nothing, two Ctrl+C in one read share a single
// question, and the next read asks again because the keys held may have changed.
TEST(VirtualConsoleKeysTest, AskedOncePerReadAndOnlyForCtrlC) {
  FakeConsole console;
  console.state = {cl::kCapsLock, cm::kCtrl};
  TerminalInput input;
  input.SetConsoleKeyboard(&console);
  Read(input, "abc\x1b[A");
  EXPECT_EQ(console.questions, 0);
  Read(input, "\x03\x03");
  EXPECT_EQ(console.questions, 1);
  Read(input, "\x03");
  EXPECT_EQ(console.questions, 2) << "each read is asked at its own moment";
}

// With no console attached there is nothing to ask, and the press is the same as with no lock and
// no other modifier.
TEST(VirtualConsoleKeysTest, WithoutAConsoleCtrlCIsTheBreakKeysPress) {
  TerminalInput input;
  EXPECT_EQ(Read(input, "\x03"), (std::vector<KeyPress>{{3, 46, kC}}));
}

}  // namespace

}  // namespace kestrelon::host
