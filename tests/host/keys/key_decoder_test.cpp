/*
 * Feeds terminal input bytes to KeyDecoder and compares the result with PC keys, written as code,
 * scan code and shift bits. Most tests are tables run through CheckTable, which decodes each row
 * whole and again byte by byte, then lets the timeout settle what is still open. DecodedInput
 * gathers keys and terminal replies over several calls, while the decoder holds an unfinished
 * sequence between them. Tests that depend on where the input is split, or on what is still held,
 * drive Feed and Timeout themselves. The last test compares the special keys the decoder can give
 * with those IsSpecialKeyScan accepts.
 */
#include "host/keys/key_decoder.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/keys/pc_keys.h"
#include "support/key_press_print.h"

namespace kestrelon::host {

namespace {

namespace sb = shift_bits;

// The span borrows the characters of s, so they must live until Feed returns. The length comes
// from the view, which lets a zero byte through.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes a row readable in a failure message: the bytes 1b 5b c3 come out as ESC[\xc3. The loop
// takes unsigned char because a plain char may be negative from 0x80 up and would fail these range
// tests.
std::string Printable(std::string_view s) {
  std::ostringstream os;
  for (const unsigned char c : s) {
    if (c == 0x1B) {
      os << "ESC";
    } else if (c < 0x20 || c >= 0x7F) {
      os << "\\x" << std::hex << int{c} << std::dec;
    } else {
      os << c;
    }
  }
  return os.str();
}

// Feeds the bytes in one piece, then lets the Esc timeout pass.
DecodedInput Decode(std::string_view bytes) {
  KeyDecoder decoder;
  DecodedInput out;
  decoder.Feed(Bytes(bytes), out);
  // A lone ESC could be the Esc key or the start of a sequence, so the decoder holds it until more
  // bytes or the timeout decide. Without this call the rows for Esc and for cut-off sequences
  // would never be settled.
  if (decoder.HasPartial()) decoder.Timeout(out);
  EXPECT_FALSE(decoder.HasPartial());
  return out;
}

// Feeds one byte at a time, as a slow link delivers them, then lets the timeout pass.
DecodedInput DecodeByteByByte(std::string_view bytes) {
  KeyDecoder decoder;
  DecodedInput out;
  // No timeout passes between the bytes, so an ESC at the end of one piece must still join up with
  // the next.
  for (std::size_t i = 0; i < bytes.size(); ++i) decoder.Feed(Bytes(bytes.substr(i, 1)), out);
  if (decoder.HasPartial()) decoder.Timeout(out);
  return out;
}

// The bytes are only viewed, not owned, so a row built from a std::string needs that string to
// outlive the table.
struct Case {
  std::string_view bytes;
  std::vector<KeyPress> keys;  // empty: dropped
};

constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kS = sb::kShift;
constexpr std::uint8_t kC = sb::kCtrl;
constexpr std::uint8_t kA = sb::kAlt;

// Every table also runs byte by byte: a split sequence decodes the same, and every code-0
// key it gives is one PollKey accepts.
void CheckTable(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.bytes));
    const DecodedInput whole = Decode(c.bytes);
    EXPECT_EQ(whole.keys, c.keys);
    EXPECT_EQ(DecodeByteByByte(c.bytes).keys, c.keys) << "byte by byte";
    // Keystrokes must not be taken for a terminal's reply, so both reply flags stay false in every
    // table row.
    EXPECT_FALSE(whole.kitty_flags_first);
    EXPECT_FALSE(whole.device_attributes_reply);
    for (const KeyPress& k : whole.keys) {
      if (k.code == 0) {
        EXPECT_TRUE(IsSpecialKeyScan(k.scan)) << int{k.scan};
      }
    }
  }
}

// The number after the semicolon is one more than the sum of Shift 1, Alt 2 and Ctrl 4. In ESC [ 1
// 5 ; 6 ~ the 15 is F5 and 6 - 1 = 5 is Ctrl and Shift; Ctrl picks the scan code, 98, and both
// bits stay in the shift byte. The same key has scan 63 alone and 88 with Shift.
TEST(KeyDecoderTest, XtermVteAndTmuxSequences) {
  // Some literals are split after \x1b because a hex escape takes in every hex digit that follows:
  // "\x1ba" would be one oversized escape, not ESC and 'a'. The zero byte needs an explicit
  // length, since a view made from a plain literal stops at the first zero.
  const Case cases[] = {
      // F1-F12 alone and with Shift, Ctrl, Alt.
      {"\x1bOP", {{0, 59, kNone}}},
      {"\x1bOQ", {{0, 60, kNone}}},
      {"\x1bOR", {{0, 61, kNone}}},
      {"\x1bOS", {{0, 62, kNone}}},
      {"\x1b[15~", {{0, 63, kNone}}},
      {"\x1b[17~", {{0, 64, kNone}}},
      {"\x1b[21~", {{0, 68, kNone}}},
      {"\x1b[23~", {{0, 133, kNone}}},
      {"\x1b[24~", {{0, 134, kNone}}},
      {"\x1b[1;2P", {{0, 84, kS}}},
      {"\x1b[1;5P", {{0, 94, kC}}},
      {"\x1b[1;3P", {{0, 104, kA}}},
      {"\x1b[1;5R", {{0, 96, kC}}},
      {"\x1b[1;2S", {{0, 87, kS}}},
      {"\x1b[15;2~", {{0, 88, kS}}},
      {"\x1b[21;3~", {{0, 113, kA}}},
      {"\x1b[23;2~", {{0, 135, kS}}},
      {"\x1b[24;2~", {{0, 136, kS}}},
      {"\x1b[23;5~", {{0, 137, kC}}},
      {"\x1b[24;5~", {{0, 138, kC}}},
      {"\x1b[23;3~", {{0, 139, kA}}},
      {"\x1b[24;3~", {{0, 140, kA}}},
      {"\x1b[15;6~", {{0, 98, kC | kS}}},  // Ctrl wins over Shift, as on the PC
      {"\x1bO5P", {{0, 94, kC}}},          // old xterm modifier form
      {"\x1bO2Q", {{0, 85, kS}}},
      // Arrows, CSI and SS3 forms.
      {"\x1b[A", {{0, 72, kNone}}},
      {"\x1bOA", {{0, 72, kNone}}},
      {"\x1b[B", {{0, 80, kNone}}},
      {"\x1bOB", {{0, 80, kNone}}},
      {"\x1b[C", {{0, 77, kNone}}},
      {"\x1b[D", {{0, 75, kNone}}},
      {"\x1bOD", {{0, 75, kNone}}},
      {"\x1b[1;5D", {{0, 115, kC}}},
      {"\x1b[1;5C", {{0, 116, kC}}},
      {"\x1b[1;2A", {{0, 72, kS}}},
      // Home, End, PgUp, PgDn, Ins, Del.
      {"\x1b[H", {{0, 71, kNone}}},
      {"\x1b[F", {{0, 79, kNone}}},
      {"\x1b[1~", {{0, 71, kNone}}},
      {"\x1b[4~", {{0, 79, kNone}}},
      {"\x1b[7~", {{0, 71, kNone}}},
      {"\x1b[8~", {{0, 79, kNone}}},
      {"\x1bOH", {{0, 71, kNone}}},
      {"\x1bOF", {{0, 79, kNone}}},
      {"\x1b[5~", {{0, 73, kNone}}},
      {"\x1b[6~", {{0, 81, kNone}}},
      {"\x1b[2~", {{0, 82, kNone}}},
      {"\x1b[3~", {{0, 83, kNone}}},
      {"\x1b[1;5H", {{0, 119, kC}}},
      {"\x1b[1;5F", {{0, 117, kC}}},
      {"\x1b[5;5~", {{0, 132, kC}}},
      {"\x1b[6;5~", {{0, 118, kC}}},
      // Combinations only the extended keyboard has: dropped.
      {"\x1b[1;5A", {}},
      {"\x1b[1;5B", {}},
      {"\x1b[1;3A", {}},
      {"\x1b[1;3H", {}},
      {"\x1b[3;5~", {}},
      {"\x1b[2;5~", {}},
      {"\x1b[1;9P", {}},  // Meta
      // Shift+Tab and the control keys.
      {"\x1b[Z", {{0, 15, kS}}},
      {"\t", {{9, 15, kNone}}},
      {"\r", {{13, 28, kNone}}},
      {"\x7f", {{8, 14, kNone}}},
      {"\x08", {{8, 14, kNone}}},
      {std::string_view("\0", 1), {{0, 3, kC}}},  // Ctrl+2
      {"\x1b", {{27, 1, kNone}}},                 // Esc, after the timeout
      {"\x1b\x1b", {{27, 1, kNone}, {27, 1, kNone}}},
      // Ctrl with letters and \ ] ^ _.
      {"\x03", {{3, 46, kC}}},
      {"\x01", {{1, 30, kC}}},
      {"\x12", {{18, 19, kC}}},
      {"\x1a", {{26, 44, kC}}},
      {"\n", {{10, 36, kC}}},
      {"\x1c", {{28, 43, kC}}},
      {"\x1d", {{29, 27, kC}}},
      {"\x1e", {{30, 7, kC}}},
      {"\x1f", {{31, 12, kC}}},
      // Character keys carry their US-layout scan code; capitals and shifted symbols Shift.
      {"c", {{'c', 46, kNone}}},
      {"C", {{'C', 46, kS}}},
      {"r", {{'r', 19, kNone}}},
      {"R", {{'R', 19, kS}}},
      {"1", {{'1', 2, kNone}}},
      {"!", {{'!', 2, kS}}},
      {" ", {{' ', 57, kNone}}},
      {"~", {{'~', 41, kS}}},
      {"/", {{'/', 53, kNone}}},
      {"Ab", {{'A', 30, kS}, {'b', 48, kNone}}},
      // Alt with letters, digits, minus, equals.
      {"\x1bq", {{0, 16, kA}}},
      {"\x1bp", {{0, 25, kA}}},
      {"\x1b"
       "a",
       {{0, 30, kA}}},
      {"\x1bl", {{0, 38, kA}}},
      {"\x1bz", {{0, 44, kA}}},
      {"\x1bm", {{0, 50, kA}}},
      {"\x1bR", {{0, 19, kA | kS}}},
      {"\x1b"
       "1",
       {{0, 120, kA}}},
      {"\x1b"
       "5",
       {{0, 124, kA}}},
      {"\x1b"
       "9",
       {{0, 128, kA}}},
      {"\x1b"
       "0",
       {{0, 129, kA}}},
      {"\x1b-", {{0, 130, kA}}},
      {"\x1b=", {{0, 131, kA}}},
      {"\x1b!", {{0, 120, kA | kS}}},
      {"\x1bO", {{0, 24, kA | kS}}},  // Alt+Shift+O, once the timeout tells it from SS3
      // Alt with Backspace, Enter, Tab, Space, punctuation: dropped.
      {"\x1b\x7f", {}},
      {"\x1b\r", {}},
      {"\x1b\t", {}},
      {"\x1b ", {}},
      {"\x1b;", {}},
      {"\x1b\x01", {}},
      // xterm's modifyOtherKeys form.
      {"\x1b[27;5;99~", {{3, 46, kC}}},
      {"\x1b[27;3;120~", {{0, 45, kA}}},
  };
  CheckTable(cases);
}

// Here the last character carries the modifier: ~ for none, $ for Shift, ^ for Ctrl and @ for
// both. ESC [ 1 1 ^ is therefore F1 with Ctrl, scan 94. For the arrows a small letter does it,
// meaning Ctrl after ESC O but Shift after ESC [.
TEST(KeyDecoderTest, RxvtSequences) {
  // An extra ESC in front means Alt only if a whole sequence follows. Before a plain letter the
  // first ESC is the Esc key and the second makes Alt with the letter, which gives two keys.
  // Keypad digits carry the keypad's scan code, so '1' has 79 here and not the 2 of the top row.
  const Case cases[] = {
      {"\x1b[11~", {{0, 59, kNone}}},
      {"\x1b[12~", {{0, 60, kNone}}},
      {"\x1b[13~", {{0, 61, kNone}}},
      {"\x1b[14~", {{0, 62, kNone}}},
      {"\x1b[11^", {{0, 94, kC}}},
      {"\x1b[24^", {{0, 138, kC}}},
      {"\x1b[23$", {{0, 135, kS}}},
      {"\x1b[2$", {{0, 82, kS}}},
      {"\x1b[7^", {{0, 119, kC}}},
      {"\x1b[8^", {{0, 117, kC}}},
      {"\x1b[5^", {{0, 132, kC}}},
      {"\x1b[11@", {{0, 94, kC | kS}}},
      {"\x1bOd", {{0, 115, kC}}},
      {"\x1bOc", {{0, 116, kC}}},
      {"\x1bOa", {}},  // Ctrl+Up
      {"\x1b[a", {{0, 72, kS}}},
      {"\x1b[d", {{0, 75, kS}}},
      {"\x1b\x1b[11~", {{0, 104, kA}}},  // Alt by an extra ESC
      {"\x1b\x1b[A", {}},                // Alt+Up
      {"\x1b\x1bOP", {{0, 104, kA}}},
      {"\x1b\x1b"
       "a",
       {{27, 1, kNone}, {0, 30, kA}}},
      {"\x1bOM", {{13, 28, kNone}}},  // keypad Enter, application mode
      {"\x1bOq", {{'1', 79, kNone}}},
      {"\x1bOk", {{'+', 78, kNone}}},
  };
  CheckTable(cases);
}

// After ESC [ a second [ does not end the sequence but takes one more letter. ESC [ [ A is F1;
// ending at the second [ would drop the key and leave a typed 'A' behind.
TEST(KeyDecoderTest, LinuxConsoleSequences) {
  const Case cases[] = {
      {"\x1b[[A", {{0, 59, kNone}}},
      {"\x1b[[B", {{0, 60, kNone}}},
      {"\x1b[[C", {{0, 61, kNone}}},
      {"\x1b[[D", {{0, 62, kNone}}},
      {"\x1b[[E", {{0, 63, kNone}}},
      {"\x1b[17~", {{0, 64, kNone}}},
      {"\x1b[24~", {{0, 134, kNone}}},
      {"\x1b[25~", {{0, 84, kS}}},  // F13-F20 are Shift+F1..F8 there
      {"\x1b[26~", {{0, 85, kS}}},
      {"\x1b[28~", {{0, 86, kS}}},
      {"\x1b[34~", {{0, 91, kS}}},
      {"\x1b[1~", {{0, 71, kNone}}},
      {"\x1b[4~", {{0, 79, kNone}}},
      {"\x1b[3~", {{0, 83, kNone}}},
      {"\x1b[G", {}},   // keypad 5
      {"\x1b[[Z", {}},  // not a function key
      {"\x1b[[", {}},   // cut off
  };
  CheckTable(cases);
}

// The form is key ; modifiers : event, ended by u. The modifiers are again one more than a sum,
// now with Super 8, Hyper 16, Caps Lock 64 and Num Lock 128 as well. For 99;197 that is 196 = 128
// + 64 + 4, so 'c' with Ctrl and both locks. The lock bits must reach the shift byte, since the
// host takes Ctrl+C as the break key only without them.
TEST(KeyDecoderTest, KittyProtocolKeys) {
  constexpr std::uint8_t kCaps = sb::kCapsLock;
  constexpr std::uint8_t kNum = sb::kNumLock;
  // Shift and Caps Lock cancel out for letters: 97;66 has 65 = 64 + 1 and gives a small 'a',
  // though both bits stay set. Numbers from 57344 up are private-use codes for keys without a
  // character. Keypad digits and signs among them become characters, keypad arrows become special
  // keys, and lock or modifier keys pressed alone give nothing.
  const Case cases[] = {
      {"\x1b[99;5u", {{3, 46, kC}}},
      {"\x1b[99;69u", {{3, 46, kC | kCaps}}},
      {"\x1b[99;133u", {{3, 46, kC | kNum}}},
      {"\x1b[99;197u", {{3, 46, kC | kCaps | kNum}}},
      {"\x1b[99;6u", {{3, 46, kC | kS}}},
      {"\x1b[99;7u", {{0, 46, kA | kC}}},  // Alt wins over Ctrl
      {"\x1b[99;5:2u", {{3, 46, kC}}},     // a repeat counts as a press
      {"\x1b[99;5:3u", {}},                // a release never does
      {"\x1b[27u", {{27, 1, kNone}}},
      {"\x1b[27;2u", {{27, 1, kS}}},
      {"\x1b[13u", {{13, 28, kNone}}},
      {"\x1b[13;5u", {{10, 28, kC}}},
      {"\x1b[9u", {{9, 15, kNone}}},
      {"\x1b[9;2u", {{0, 15, kS}}},
      {"\x1b[9;5u", {}},  // Ctrl+Tab
      {"\x1b[127u", {{8, 14, kNone}}},
      {"\x1b[127;5u", {{127, 14, kC}}},
      {"\x1b[127;3u", {}},  // Alt+Backspace
      {"\x1b[13;3u", {}},   // Alt+Enter
      {"\x1b[120;3u", {{0, 45, kA}}},
      {"\x1b[120;4u", {{0, 45, kA | kS}}},
      {"\x1b[49;3u", {{0, 120, kA}}},
      {"\x1b[59;3u", {}},  // Alt+;
      {"\x1b[50;5u", {{0, 3, kC}}},
      {"\x1b[49;5u", {}},  // Ctrl+1
      {"\x1b[91;5u", {{27, 26, kC}}},
      {"\x1b[97;2u", {{'A', 30, kS}}},
      {"\x1b[97;65u", {{'A', 30, kCaps}}},
      {"\x1b[97;66u", {{'a', 30, kS | kCaps}}},
      {"\x1b[49;2u", {{'!', 2, kS}}},
      {"\x1b[97;9u", {}},   // Super
      {"\x1b[97;17u", {}},  // Hyper
      {"\x1b[233u", {{130, 0, kNone}}},
      {"\x1b[233;5u", {}},
      // Functional keys in the legacy forms, with lock bits.
      {"\x1b[P", {{0, 59, kNone}}},
      {"\x1b[1;65P", {{0, 59, kCaps}}},
      {"\x1b[13;5~", {{0, 96, kC}}},
      {"\x1b[1;129A", {{0, 72, kNum}}},
      {"\x1b[1;133D", {{0, 115, kC | kNum}}},
      // Private-use key codes.
      {"\x1b[57361;5u", {{0, 114, kC}}},  // Ctrl+PrtSc
      {"\x1b[57361u", {}},
      {"\x1b[57358u", {}},    // Caps Lock alone
      {"\x1b[57359u", {}},    // Scroll Lock
      {"\x1b[57360u", {}},    // Num Lock
      {"\x1b[57362;5u", {}},  // Ctrl+Pause (Ctrl+Break)
      {"\x1b[57376u", {}},    // F13
      {"\x1b[57441;2u", {}},  // Left Shift
      {"\x1b[57399u", {{'0', 82, kNone}}},
      {"\x1b[57400;129u", {{'1', 79, kNum}}},
      {"\x1b[57411u", {{'*', 55, kNone}}},
      {"\x1b[57414u", {{13, 28, kNone}}},
      {"\x1b[57419u", {{0, 72, kNone}}},
      {"\x1b[57423;5u", {{0, 119, kC}}},
      {"\x1b[57426u", {{0, 83, kNone}}},
      {"\x1b[57427~", {}},  // keypad Begin
      {"\x1b[1E", {}},
  };
  CheckTable(cases);
}

// The question mark after ESC [ marks a reply: one ending in u reports the keyboard protocol
// flags, one ending in c the device attributes. No part of either may turn into a key, or the
// program would see typing that nobody did.
TEST(KeyDecoderTest, TerminalRepliesAreConsumed) {
  struct Reply {
    std::string_view bytes;
    bool attributes;
    bool flags_first;
  };
  // The order of the two replies counts. Flags before attributes set kitty_flags_first, while the
  // same two the other way round leave it false. The last row has a very long parameter list,
  // which must still be recognised as an attributes reply.
  const Reply replies[] = {
      {"\x1b[?0u", false, true},
      {"\x1b[?1u", false, true},
      {"\x1b[?62;22c", true, false},
      {"\x1b[?1;2c", true, false},
      {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true, false},
      {"\x1b[?0u\x1b[?62;c", true, true},
      {"\x1b[?62;c\x1b[?0u", true, false},
      {"\x1b[?65;1;9;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1c", true, false},
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(Printable(r.bytes));
    for (const DecodedInput& in : {Decode(r.bytes), DecodeByteByByte(r.bytes)}) {
      EXPECT_TRUE(in.keys.empty());
      EXPECT_EQ(in.device_attributes_reply, r.attributes);
      EXPECT_EQ(in.kitty_flags_first, r.flags_first);
    }
  }
}

// Dropped whole means that the bytes up to the final one go too and do not come out as typed
// characters. Many rows end in an ordinary key to show that decoding picks up right behind the bad
// sequence.
TEST(KeyDecoderTest, MalformedAndUnknownSequencesAreDroppedWhole) {
  // These strings are named because the rows only view them; a temporary would be gone before
  // CheckTable reads it. They overload a sequence in two ways, with a number of 200 digits and
  // with eight fields.
  const std::string long_list = "\x1b[" + std::string(200, '1') + ";5A";
  const std::string long_list_then_key = long_list + "z";
  const std::string many_fields = "\x1b[" + std::string("1;1;1;1;1;1;1;1") + "A";
  // A control character inside a sequence acts at once: the Ctrl+C row gives that key first, and
  // the remaining ;5A is still swallowed as part of the sequence. Bytes from 0x80 up do not end a
  // sequence either, so the row with two of them runs on to the A and only 'x' is left.
  const Case cases[] = {
      {"\x1b[99~x", {{'x', 45, kNone}}},
      {"\x1b[200~x", {{'x', 45, kNone}}},
      {"\x1b[M", {}},
      {"\x1b[2A", {}},
      {"\x1b[>1u", {}},
      {"\x1b[1 q", {}},
      {"\x1b[2;999999999999A", {}},
      {"\x1b[1;5", {}},  // cut off by the timeout
      {"\x1bO5", {}},
      {"\x1b[\xc3\xa9"
       "Ax",
       {{'x', 45, kNone}}},
      {"\x1b[1;\x1b[B", {{0, 80, kNone}}},  // a new ESC starts afresh
      {"\x1b[1\x03;5Ax", {{3, 46, kC}, {'x', 45, kNone}}},
      {"\x1b[1;5\x7f"
       "C",
       {{0, 116, kC}}},  // DEL inside a sequence is ignored
      {long_list, {}},
      {long_list_then_key, {{'z', 44, kNone}}},
      {many_fields, {}},
  };
  CheckTable(cases);
}

TEST(KeyDecoderTest, SequenceCutOffByTimeoutThenNextKeyDecodes) {
  KeyDecoder decoder;
  DecodedInput out;
  decoder.Feed(Bytes("\x1b[1;"), out);
  ASSERT_TRUE(decoder.HasPartial());
  decoder.Timeout(out);
  EXPECT_FALSE(decoder.HasPartial());
  decoder.Feed(Bytes("\x1bOP"), out);
  // Both feeds and the timeout add to the same out, so finding F1 alone also proves that the
  // cut-off sequence gave no key.
  EXPECT_EQ(out.keys, (std::vector<KeyPress>{{0, 59, kNone}}));
}

TEST(KeyDecoderTest, PartialReplyIsToldFromPartialKeys) {
  struct Partial {
    std::string_view bytes;
    bool reply;
  };
  // The question mark decides: from ESC [ ? on, the held bytes can only be a reply, while ESC or
  // ESC [ alone may still become a key.
  for (const Partial& p :
       {Partial{"\x1b[?62", true}, Partial{"\x1b[?", true}, Partial{"\x1b", false},
        Partial{"\x1b[", false}, Partial{"\x1b[1;5", false}, Partial{"\x1bO", false}}) {
    KeyDecoder decoder;
    DecodedInput out;
    decoder.Feed(Bytes(p.bytes), out);
    EXPECT_TRUE(decoder.HasPartial()) << Printable(p.bytes);
    EXPECT_EQ(decoder.HasPartialReply(), p.reply) << Printable(p.bytes);
  }
}

TEST(KeyDecoderTest, SplitSequencesNeedNoTimeout) {
  struct Split {
    std::vector<std::string_view> pieces;
    std::vector<KeyPress> keys;
  };
  // The third row ends a piece on ESC and the next on O. Settled too early, these would be the Esc
  // key or Alt+Shift+O instead of F1. A character split between its UTF-8 bytes is held in the
  // same way.
  const Split splits[] = {
      {{"\x1b", "[A"}, {{0, 72, kNone}}},
      {{"\x1b[", "1;5", "D"}, {{0, 115, kC}}},
      {{"\x1b[99", ";69u"}, {{3, 46, kC | sb::kCapsLock}}},
      {{"a\x1b", "O", "Pb"}, {{'a', 30, kNone}, {0, 59, kNone}, {'b', 48, kNone}}},
      {{"\xe2\x95", "\x90"}, {{205, 0, kNone}}},
      {{"\x1b[?1", "u\x1b[?62", ";c"}, {}},
  };
  for (const Split& s : splits) {
    KeyDecoder decoder;
    DecodedInput out;
    for (const std::string_view piece : s.pieces) decoder.Feed(Bytes(piece), out);
    // Timeout is not called here, so anything still held would be a sequence the decoder failed to
    // see as complete.
    EXPECT_FALSE(decoder.HasPartial());
    EXPECT_EQ(out.keys, s.keys) << Printable(s.pieces.front());
  }
}

// A character outside ASCII gets its code page 437 code and scan code 0. The bytes e2 95 90 carry
// the bits 2, 0x15 and 0x10, which make U+2550, and that character has code 205.
TEST(KeyDecoderTest, Utf8GivesOneKeyPerCharacter) {
  const KeyPress unknown = KeyDecoder::kUnknownCharacter;
  EXPECT_NE(unknown.code, 0);
  EXPECT_NE(unknown.code, kDroppedCode);
  // Malformed covers more than stray bytes: c0 af and e0 80 af spell '/' in more bytes than it
  // needs, and f4 90 80 80 lies above U+10FFFF. An ESC that cuts a character short still starts
  // its own sequence, so F1 comes through.
  const Case cases[] = {
      {"\xc3\xa9", {{130, 0, kNone}}},           // é
      {"\xc3\xbc", {{129, 0, kNone}}},           // ü
      {"\xe2\x95\x90", {{205, 0, kNone}}},       // ═
      {"\xc2\xb2", {{kDroppedCode, 0, kNone}}},  // ², which PollKey drops
      {"\xe2\x82\xac", {unknown}},               // € is not in code page 437
      {"\xf0\x9f\x98\x80", {unknown}},           // an emoji
      {"\xe4\xb8\xad\xc3\xa9", {unknown, {130, 0, kNone}}},
      // Malformed: dropped, and the next byte starts afresh.
      {"\x80", {}},
      {"\xbf"
       "a",
       {{'a', 30, kNone}}},
      {"\xc3"
       "a",
       {{'a', 30, kNone}}},
      {"\xc3", {}},
      {"\xc0\xaf", {}},
      {"\xe0\x80\xaf", {}},
      {"\xed\xa0\x80", {}},  // a surrogate
      {"\xf4\x90\x80\x80", {}},
      {"\xf5\x80\x80\x80", {}},
      {"\xff", {}},
      {"\xe2\x82\x1bOP", {{0, 59, kNone}}},
      {"\x1b\xc3\xa9", {}},  // Alt with a character the PC lacks
  };
  CheckTable(cases);
}

// The decoder gives exactly the special keys that PollKey accepts.
TEST(KeyDecoderTest, SpecialKeysMatchTheAcceptedScanCodes) {
  std::vector<std::string> sequences;
  // In order: none, Shift, Ctrl, Alt, Ctrl+Shift, Ctrl+Alt and Shift+Alt.
  const char* const modifiers[] = {"", ";2", ";5", ";3", ";6", ";7", ";4"};
  for (const char* m : modifiers) {
    for (const char* n : {"15", "17", "18", "19", "20", "21", "23", "24", "2", "3", "5", "6"}) {
      sequences.push_back(std::string("\x1b[") + n + (*m ? m : "") + "~");
    }
    for (const char f : std::string_view("PQRSABCDHF")) {
      sequences.push_back(std::string("\x1b[1") + (*m ? m : "") + f);
    }
    // Of the PrtSc forms only those with Ctrl can give scan 114, and no other sequence built here
    // does.
    sequences.push_back(std::string("\x1b[57361") + (*m ? m : "") + "u");
  }
  // ESC before each printable character stands for Alt with that key. ESC O stays open after the
  // feed, and the timeout inside Decode makes it Alt+Shift+O, scan 24.
  for (char c = 32; c < 127; ++c) sequences.push_back(std::string("\x1b") + c);
  // Builds strings of one character by count, so the zero byte is kept; it gives Ctrl+2, scan 3.
  for (int c = 0; c < 32; ++c) sequences.emplace_back(1, static_cast<char>(c));
  sequences.push_back("\x1b[Z");

  std::set<int> given;
  for (const std::string& s : sequences) {
    for (const KeyPress& k : Decode(s).keys) {
      if (k.code == 0) given.insert(k.scan);
    }
  }
  std::set<int> accepted;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int scan = 0; scan < 256; ++scan) {
    if (IsSpecialKeyScan(static_cast<std::uint8_t>(scan))) accepted.insert(scan);
  }
  // Fails in both directions: a scan only in given is a key PollKey would throw away, and one only
  // in accepted is a key that none of these sequences can produce. A new special key therefore has
  // to be added on both sides.
  EXPECT_EQ(given, accepted);
}

}  // namespace
}  // namespace kestrelon::host
