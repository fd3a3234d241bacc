/*
 * Checks how one Windows console key record turns into PC key presses, each a code, a scan code
 * and a shift state. Down and Up build the records, kCases pairs each with the presses it must
 * give, and one loop runs the table through MapWindowsKeyRecord. That function adds to the
 * caller's vector and keeps no result of its own, so the cases do not depend on their order. A
 * second test covers the repeat count. Many records rightly give nothing, and the table lists
 * those as carefully as the keys.
 */
#include "host/keys/windows_key_records.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "host/keys/pc_keys.h"
#include "support/key_press_print.h"

namespace kestrelon::host {

namespace {

namespace cs = console_state;
namespace vk = virtual_key;

constexpr std::uint32_t kShift = cs::kShift;
// Left Ctrl stands for either one in most cases; a Right Ctrl+C case shows that both end in the
// same PC Ctrl bit.
constexpr std::uint32_t kCtrl = cs::kLeftCtrl;
// Alt takes the character away and leaves code 0. A letter keeps its scan code, but the digit row
// moves up by 118: 5 goes from 6 to 124, 0 from 11 to 129, and equals from 13 to 131.
constexpr std::uint32_t kAlt = cs::kLeftAlt;
// Windows reports AltGr as right Alt together with left Ctrl. A character typed with it is kept,
// so AltGr+Q gives '@' with both bits set, whereas left Ctrl and left Alt with C, where the record
// has no character, give code 0.
constexpr std::uint32_t kAltGr = cs::kRightAlt | cs::kLeftCtrl;
// Tells apart keys that share a scan code. Home is 71 both on the grey keys and on the keypad, and
// only this flag, carried over as kExt, separates them; Enter and keypad Enter differ in the same
// way.
constexpr std::uint32_t kGrey = cs::kEnhanced;

// PC shift states.
constexpr std::uint8_t kS = shift_bits::kShift;
constexpr std::uint8_t kC = shift_bits::kCtrl;
constexpr std::uint8_t kA = shift_bits::kAlt;
constexpr std::uint8_t kNum = shift_bits::kNumLock;
constexpr std::uint8_t kCaps = shift_bits::kCapsLock;
constexpr std::uint8_t kExt = shift_bits::kExtended;

constexpr std::uint16_t kNumpad7 = 0x67;
constexpr std::uint16_t kDivide = 0x6F;
// With no key to go by, the character has to supply the scan code: 'x' finds the US X key, 45. A
// character that code page 437 lacks becomes '?' and keeps scan code 0.
constexpr std::uint16_t kPacket = 0xE7;  // a character with no key behind it
constexpr std::uint16_t kCapital = 0x14;
constexpr std::uint16_t kLeftWindows = 0x5B;
constexpr std::uint16_t kDeadAcute = 0xDD;

// The character is one UTF-16 unit, so an emoji takes two records. Its first half must give no
// press and its second half one '?', or a single character would count twice.
WindowsKeyRecord Down(std::uint16_t key, std::uint16_t scan, char16_t character,
                      std::uint32_t state = 0) {
  return {.key_down = true,
          .repeat_count = 1,
          .virtual_key = key,
          .scan_code = scan,
          .character = character,
          .control_state = state};
}

// Changes a copy and keeps the character, which matters for Alt: a release normally gives nothing,
// but the release of Alt can carry a character composed on the keypad, and that one counts as a
// press with scan code 0.
WindowsKeyRecord Up(WindowsKeyRecord record) {
  record.key_down = false;
  return record;
}

struct Case {
  std::string_view name;
  WindowsKeyRecord record;
  // Compared whole and in order, so an extra press fails the case just as a missing one does.
  std::vector<KeyPress> presses;  // empty: no key
};

// With Ctrl, a letter follows the layout and not the place of the key. On Dvorak the key at scan
// code 23 types c, so Ctrl gives code 3 with the US C scan code 46, while the key at 46 types j,
// the tenth letter, and gives 10 with 36. With Ctrl and Alt together the place wins again: the
// same c key gives 0 with 23. Without Ctrl the record's scan code stands, and a scan code of 0 is
// filled in from the virtual key first and from the character after that.
const Case kCases[] = {
    // Typing keys: the layout's character and the key's own scan code.
    {"a", Down('A', 30, u'a'), {{'a', 30, 0}}},
    {"Shift+A", Down('A', 30, u'A', kShift), {{'A', 30, kS}}},
    {"Caps Lock A", Down('A', 30, u'A', cs::kCapsLock), {{'A', 30, kCaps}}},
    {"1", Down('1', 2, u'1'), {{'1', 2, 0}}},
    {"Shift+1", Down('1', 2, u'!', kShift), {{'!', 2, kS}}},
    {"space", Down(vk::kSpace, 57, u' '), {{' ', 57, 0}}},
    {"Ctrl+space", Down(vk::kSpace, 57, u' ', kCtrl), {{' ', 57, kC}}},
    {"Alt+space", Down(vk::kSpace, 57, u' ', kAlt), {}},
    {"keypad 7, Num Lock on", Down(kNumpad7, 71, u'7', cs::kNumLock), {{'7', 71, kNum}}},
    {"keypad /", Down(kDivide, 53, u'/', kGrey), {{'/', 53, kExt}}},
    {"é on its own key", Down('2', 3, u'\u00e9'), {{130, 3, 0}}},
    {"AltGr+Q types @", Down('Q', 16, u'@', kAltGr), {{'@', 16, kC | kA}}},
    {"AltGr+E types the euro, which code page 437 lacks",
     Down('E', 18, u'\u20ac', kAltGr),
     {{'?', 18, kC | kA}}},
    {"a surrogate pair's first half", Down(kPacket, 0, u'\xd83d'), {}},
    {"a surrogate pair's second half", Down(kPacket, 0, u'\xde00'), {{'?', 0, 0}}},

    // Keys that give a control character.
    {"Enter", Down(vk::kReturn, 28, u'\r'), {{13, 28, 0}}},
    {"keypad Enter", Down(vk::kReturn, 28, u'\r', kGrey), {{13, 28, kExt}}},
    {"Ctrl+Enter", Down(vk::kReturn, 28, u'\n', kCtrl), {{10, 28, kC}}},
    {"Alt+Enter", Down(vk::kReturn, 28, u'\r', kAlt), {}},
    {"Esc", Down(vk::kEscape, 1, u'\x1b'), {{27, 1, 0}}},
    {"Backspace", Down(vk::kBack, 14, u'\b'), {{8, 14, 0}}},
    {"Ctrl+Backspace", Down(vk::kBack, 14, u'\x7f', kCtrl), {{127, 14, kC}}},
    {"Tab", Down(vk::kTab, 15, u'\t'), {{9, 15, 0}}},
    {"Shift+Tab", Down(vk::kTab, 15, u'\t', kShift), {{0, 15, kS}}},
    {"Ctrl+Tab", Down(vk::kTab, 15, 0, kCtrl), {}},

    // Ctrl with a letter: the letter the layout types, with its US scan code.
    {"Ctrl+C", Down('C', 46, u'\x03', kCtrl), {{3, 46, kC}}},
    {"Right Ctrl+C", Down('C', 46, u'\x03', cs::kRightCtrl), {{3, 46, kC}}},
    {"Ctrl+C, Caps Lock on", Down('C', 46, u'\x03', kCtrl | cs::kCapsLock), {{3, 46, kC | kCaps}}},
    {"Ctrl+C, Num Lock on", Down('C', 46, u'\x03', kCtrl | cs::kNumLock), {{3, 46, kC | kNum}}},
    {"Ctrl+C, Scroll Lock on", Down('C', 46, u'\x03', kCtrl | cs::kScrollLock), {{3, 46, kC}}},
    {"Ctrl+Shift+C", Down('C', 46, u'\x03', kCtrl | kShift), {{3, 46, kC | kS}}},
    {"Ctrl+Alt+C is Alt+C", Down('C', 46, 0, kCtrl | kAlt), {{0, 46, kC | kA}}},
    {"Ctrl+Q where the layout types nothing", Down('Q', 16, 0, kCtrl), {{17, 16, kC}}},
    {"Dvorak: Ctrl with the key that types c, in the US I place",
     Down('C', 23, u'\x03', kCtrl),
     {{3, 46, kC}}},
    {"Dvorak: Ctrl with the key in the US C place, which types j",
     Down('J', 46, u'\n', kCtrl),
     {{10, 36, kC}}},
    {"Dvorak: Ctrl+Shift+C", Down('C', 23, u'\x03', kCtrl | kShift), {{3, 46, kC | kS}}},
    {"Dvorak: Ctrl+C, Caps Lock on",
     Down('C', 23, u'\x03', kCtrl | cs::kCapsLock),
     {{3, 46, kC | kCaps}}},
    {"Dvorak: Ctrl+Alt+C is Alt with the key's place",
     Down('C', 23, 0, kCtrl | kAlt),
     {{0, 23, kC | kA}}},
    {"AZERTY: a, in the US Q place, keeps its place", Down('A', 16, u'a'), {{'a', 16, 0}}},
    {"AZERTY: Ctrl+A", Down('A', 16, u'\x01', kCtrl), {{1, 30, kC}}},
    {"Ctrl+Break that types code 3", Down(vk::kCancel, 70, u'\x03', kCtrl | kGrey), {}},
    {"Ctrl+[", Down(0xDB, 26, u'\x1b', kCtrl), {{27, 26, kC}}},
    {"Ctrl+2", Down('2', 3, 0, kCtrl), {{0, 3, kC}}},
    {"Ctrl+6", Down('6', 7, 0, kCtrl), {{30, 7, kC}}},
    {"Ctrl+minus", Down(0xBD, 12, 0, kCtrl), {{31, 12, kC}}},
    {"Ctrl+1", Down('1', 2, 0, kCtrl), {}},

    // Records without a scan code: the US key of the virtual key, else of the character.
    {"scan 0: Ctrl+C", Down('C', 0, u'\x03', kCtrl), {{3, 46, kC}}},
    {"scan 0: Ctrl with the character 3 alone", Down(kPacket, 0, u'\x03', kCtrl), {{3, 46, kC}}},
    {"scan 0: the character 3 without Ctrl", Down(kPacket, 0, u'\x03'), {{3, 0, 0}}},
    {"scan 0: a", Down('A', 0, u'a'), {{'a', 30, 0}}},
    {"scan 0: x with no key behind it", Down(kPacket, 0, u'x'), {{'x', 45, 0}}},
    {"scan 0: Shift+1", Down('1', 0, u'!', kShift), {{'!', 2, kS}}},
    {"scan 0: semicolon", Down(0xBA, 0, u';'), {{';', 39, 0}}},
    {"scan 0: keypad 7", Down(kNumpad7, 0, u'7', cs::kNumLock), {{'7', 71, kNum}}},
    {"scan 0: Alt+5", Down('5', 0, u'5', kAlt), {{0, 124, kA}}},
    {"scan 0: Ctrl+2", Down('2', 0, 0, kCtrl), {{0, 3, kC}}},
    {"scan 0: Enter", Down(vk::kReturn, 0, u'\r'), {{13, 28, 0}}},
    {"scan 0: F1", Down(vk::kF1, 0, 0), {{0, 59, 0}}},

    // Alt with a character key.
    {"Alt+A", Down('A', 30, u'a', kAlt), {{0, 30, kA}}},
    {"Alt+Shift+Z", Down('Z', 44, u'Z', kAlt | kShift), {{0, 44, kA | kS}}},
    {"Alt+5", Down('5', 6, u'5', kAlt), {{0, 124, kA}}},
    {"Alt+0", Down('0', 11, u'0', kAlt), {{0, 129, kA}}},
    {"Alt+minus", Down(0xBD, 12, u'-', kAlt), {{0, 130, kA}}},
    {"Alt+equals", Down(0xBB, 13, u'=', kAlt), {{0, 131, kA}}},
    {"Alt+semicolon", Down(0xBA, 39, u';', kAlt), {}},
    {"Alt+keypad 1 (a digit of a character code)", Down(0x61, 79, 0, kAlt | cs::kNumLock), {}},
    {"the composed character, with the release of Alt",
     Up(Down(vk::kMenu, 56, u'\u00e9', cs::kNumLock)),
     {{130, 0, kNum}}},

    // Function keys.
    {"F1", Down(vk::kF1, 59, 0), {{0, 59, 0}}},
    {"Shift+F1", Down(vk::kF1, 59, 0, kShift), {{0, 84, kS}}},
    {"Ctrl+F4", Down(vk::kF1 + 3, 62, 0, kCtrl), {{0, 97, kC}}},
    {"Alt+F1", Down(vk::kF1, 59, 0, kAlt), {{0, 104, kA}}},
    {"Alt+Shift+F1", Down(vk::kF1, 59, 0, kAlt | kShift), {{0, 104, kA | kS}}},
    {"Ctrl+Alt+F1 is Alt+F1", Down(vk::kF1, 59, 0, kCtrl | kAlt), {{0, 104, kC | kA}}},
    {"F10", Down(vk::kF1 + 9, 68, 0), {{0, 68, 0}}},
    {"F11", Down(vk::kF12 - 1, 87, 0), {{0, 133, 0}}},
    {"Shift+F12", Down(vk::kF12, 88, 0, kShift), {{0, 136, kS}}},
    {"Alt+F12", Down(vk::kF12, 88, 0, kAlt), {{0, 140, kA}}},

    // The grey keys, and the keypad's with Num Lock off.
    {"grey Home", Down(vk::kHome, 71, 0, kGrey), {{0, 71, kExt}}},
    {"keypad Home", Down(vk::kHome, 71, 0), {{0, 71, 0}}},
    {"Up", Down(vk::kUp, 72, 0, kGrey), {{0, 72, kExt}}},
    {"Shift+Up", Down(vk::kUp, 72, 0, kGrey | kShift), {{0, 72, kExt | kS}}},
    {"Page Up", Down(vk::kPrior, 73, 0, kGrey), {{0, 73, kExt}}},
    {"Left", Down(vk::kLeft, 75, 0, kGrey), {{0, 75, kExt}}},
    {"Right", Down(vk::kRight, 77, 0, kGrey), {{0, 77, kExt}}},
    {"End", Down(vk::kEnd, 79, 0, kGrey), {{0, 79, kExt}}},
    {"Down", Down(vk::kDown, 80, 0, kGrey), {{0, 80, kExt}}},
    {"Page Down", Down(vk::kNext, 81, 0, kGrey), {{0, 81, kExt}}},
    {"Insert", Down(vk::kInsert, 82, 0, kGrey), {{0, 82, kExt}}},
    {"Delete", Down(vk::kDelete, 83, 0, kGrey), {{0, 83, kExt}}},
    {"Ctrl+Left", Down(vk::kLeft, 75, 0, kGrey | kCtrl), {{0, 115, kExt | kC}}},
    {"Ctrl+Right", Down(vk::kRight, 77, 0, kGrey | kCtrl), {{0, 116, kExt | kC}}},
    {"Ctrl+End", Down(vk::kEnd, 79, 0, kGrey | kCtrl), {{0, 117, kExt | kC}}},
    {"Ctrl+Page Down", Down(vk::kNext, 81, 0, kGrey | kCtrl), {{0, 118, kExt | kC}}},
    {"Ctrl+Home", Down(vk::kHome, 71, 0, kGrey | kCtrl), {{0, 119, kExt | kC}}},
    {"Ctrl+Page Up", Down(vk::kPrior, 73, 0, kGrey | kCtrl), {{0, 132, kExt | kC}}},
    {"Ctrl+PrtSc", Down(vk::kSnapshot, 55, 0, kGrey | kCtrl), {{0, 114, kExt | kC}}},
    {"PrtSc", Down(vk::kSnapshot, 55, 0, kGrey), {}},
    {"Ctrl+Up", Down(vk::kUp, 72, 0, kGrey | kCtrl), {}},
    {"Ctrl+Down", Down(vk::kDown, 80, 0, kGrey | kCtrl), {}},
    {"Alt+Left", Down(vk::kLeft, 75, 0, kGrey | kAlt), {}},

    // No key at all.
    {"a released", Up(Down('A', 30, u'a')), {}},
    {"Alt released after nothing", Up(Down(vk::kMenu, 56, 0)), {}},
    {"Shift", Down(vk::kShift, 42, 0, kShift), {}},
    {"Ctrl", Down(vk::kControl, 29, 0, kCtrl), {}},
    {"Alt", Down(vk::kMenu, 56, 0, kAlt), {}},
    {"Caps Lock", Down(kCapital, 58, 0, cs::kCapsLock), {}},
    {"the Windows key", Down(kLeftWindows, 91, 0, kGrey), {}},
    {"a dead key", Down(kDeadAcute, 40, 0), {}},
    {"Ctrl+Break", Down(vk::kCancel, 70, 0, kCtrl | kGrey), {}},
};

// Function keys show how modifiers rank. F1 is 59 alone, 84 with Shift and 104 with Alt; adding
// Shift or Ctrl to Alt leaves 104, so Alt comes first. F4 with Ctrl is 62 + 35 = 97. F11 and F12
// lie outside that run: F11 is 133 although its record says 87, and F12 is 136 with Shift and 140
// with Alt. The shift state still names every modifier held, including those that did not choose
// the scan code.
TEST(ConsoleKeysTest, EachRecordGivesThePcKeyPress) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<KeyPress> presses;
    MapWindowsKeyRecord(c.record, presses);
    EXPECT_EQ(presses, c.presses);
    // A press with code 0 has only its scan code to identify it, so the scan code must be one that
    // IsSpecialKeyScan accepts. Checking it here also covers the expected values: a wrong number
    // in the table would agree with the same wrong number in the mapping.
    for (const KeyPress& press : presses) {
      if (press.code == 0) {
        EXPECT_TRUE(IsSpecialKeyScan(press.scan)) << "PollKey would drop it";
      }
    }
  }
}

// The vector starts with an x that has to stay in front, which shows that presses are added and
// not replaced. A count of 3 then makes four entries in all.
TEST(ConsoleKeysTest, ARepeatCountGivesThatManyPresses) {
  WindowsKeyRecord record = Down('A', 30, u'a');
  record.repeat_count = 3;
  std::vector<KeyPress> presses{{'x', 45, 0}};
  MapWindowsKeyRecord(record, presses);
  EXPECT_EQ(presses,
            (std::vector<KeyPress>{{'x', 45, 0}, {'a', 30, 0}, {'a', 30, 0}, {'a', 30, 0}}));

  record.repeat_count = 0;  // as some injected records have it: still one press
  // Needed because the mapping adds to what is there: without it the four earlier presses would
  // remain and the size would be 5, not 1.
  presses.clear();
  MapWindowsKeyRecord(record, presses);
  EXPECT_EQ(presses.size(), 1u);
}

}  // namespace
}  // namespace kestrelon::host
