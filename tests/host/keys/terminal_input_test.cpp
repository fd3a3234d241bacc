/*
 * Drives a TerminalInput with scripted bytes at scripted times, without a terminal or a real
 * clock, and checks what each call hands back. Feed takes bytes and Advance the mere passing of
 * time; both report through an InputEvents, while the TerminalInput itself keeps the half-read
 * sequence and its deadline. The first tests cover timeouts and the kitty handshake through Play;
 * the later ones cover the probe that tells UTF-8 terminals from 8-bit ones, and how long an
 * ending program waits for replies. Each script starts on a fresh TerminalInput, and its steps
 * build on the ones before.
 */
#include "host/keys/terminal_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/key_press_print.h"

namespace kestrelon::host {

namespace {

using std::chrono::milliseconds;
namespace sb = shift_bits;

// The fields are the character, the scan code and the shift bits. A key that gives no character
// has 0 there: Alt+X keeps the scan code 45 of x but not its character.
constexpr KeyPress kEsc{27, 1, 0};
constexpr KeyPress kUp{0, 72, 0};
constexpr KeyPress kX{'x', 45, 0};
constexpr KeyPress kAltX{0, 45, sb::kAlt};

constexpr std::string_view kFlagsReply = "\x1b[?1u";
constexpr std::string_view kDa1Reply = "\x1b[?62;22c";
constexpr int kNone = -1;

// One call: bytes read at a scripted time, or (bytes == nullptr) the time passing with none.
struct Step {
  // Counted from kStart, not from the step before.
  int at_ms;
  // Ends at its first zero byte, so a script cannot feed one.
  const char* bytes;
  std::vector<KeyPress> keys;  // what the call gives
  // Also sets the expected kitty_flags_pushed, which must be true exactly when this is not empty.
  std::string_view send = {};
  // Left out, it demands that no deadline is set; it does not skip the check.
  int deadline_ms = kNone;  // the deadline afterwards
};

struct Script {
  const char* name;
  bool detect_kitty;
  std::vector<Step> steps;
};

// Away from the clock's zero, so that a deadline reckoned from a default Time instead of the time
// passed in would not match.
const TerminalInput::Time kStart = TerminalInput::Time{} + std::chrono::hours(1);

// Decoder state carries over from step to step, but InputEvents is new for each one, so the
// expected keys and bytes are those of that call alone.
void Play(const Script& script) {
  SCOPED_TRACE(script.name);
  TerminalInput input;
  if (script.detect_kitty) {
    // The query is the return value, for the caller to send; it does not come through
    // InputEvents::send.
    EXPECT_EQ(input.StartKittyDetection(kStart), TerminalInput::kKittyQuery);
  }
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const Step& step = script.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at_ms) + " ms");
    const TerminalInput::Time now = kStart + milliseconds(step.at_ms);
    InputEvents out;
    if (step.bytes != nullptr) {
      const std::string_view bytes(step.bytes);
      input.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), now,
                 out);
    } else {
      input.Advance(now, out);
    }
    EXPECT_EQ(out.keys, step.keys);
    EXPECT_EQ(out.send, step.send);
    EXPECT_EQ(out.kitty_flags_pushed, !step.send.empty());
    const std::optional<TerminalInput::Time> expected =
        step.deadline_ms == kNone ? std::nullopt
                                  : std::optional(kStart + milliseconds(step.deadline_ms));
    EXPECT_EQ(input.deadline(), expected);
  }
}

// The timeout is 30 ms from the last byte, and each byte of an unfinished sequence starts it
// again: ESC at 0 gives 30, "[" at 10 gives 40, and "A" at 20 completes Up and clears it. The
// limit itself counts as passed: at 29 nothing comes, at 30 the Esc key does.
TEST(TerminalInputTest, EscTimeoutAndSplitSequences) {
  const Script scripts[] = {
      {"a sequence split across reads needs no timeout",
       false,
       {{0, "\x1b", {}, {}, 30}, {10, "[", {}, {}, 40}, {20, "A", {kUp}}}},
      {"Esc alone becomes the Esc key at the timeout, not before",
       false,
       {{0, "\x1b", {}, {}, 30}, {29, nullptr, {}, {}, 30}, {30, nullptr, {kEsc}}}},
      {"Esc then a key inside the timeout is Alt with the key",
       false,
       {{0, "\x1b", {}, {}, 30}, {29, "x", {kAltX}}}},
      {"Esc then a key after the timeout is two keys",
       false,
       {{0, "\x1b", {}, {}, 30}, {31, nullptr, {kEsc}}, {32, "x", {kX}}}},
      {"a cut-off sequence is dropped and the next key decodes",
       false,
       {{0, "\x1b[1;", {}, {}, 30}, {30, nullptr, {}}, {40, "x", {kX}}}},
      {"nothing partial: no deadline, and time passing does nothing",
       false,
       {{0, "x", {kX}}, {100000, nullptr, {}}}},
  };
  for (const Script& script : scripts) Play(script);
}

// Once ESC [ ? has been read, the sequence can only be a reply, and the wait grows from 30 to 1000
// ms after the last byte: bytes at 800 move the deadline to 1800. The rest fed at exactly 1800,
// with no Advance before it, still completes the reply; otherwise "22c" would come out as three
// keys.
TEST(TerminalInputTest, RepliesGetTheLongerTimeout) {
  const Script scripts[] = {
      {"a reply split by a slow link waits a second from its last byte",
       false,
       {{0, "\x1b[?", {}, {}, 1000},
        {800, "62;", {}, {}, 1800},
        {1799, nullptr, {}, {}, 1800},
        {1800, "22c", {}}}},
      {"a reply that never ends is dropped and costs no key",
       false,
       {{0, "\x1b[?1", {}, {}, 1000}, {1000, nullptr, {}}, {1001, "x", {kX}}}},
  };
  for (const Script& script : scripts) Play(script);
}

TEST(TerminalInputTest, KittyHandshake) {
  // These strings must outlive the scripts, which hold bare pointers into them.
  const std::string flags_then_da1 = std::string(kFlagsReply) + std::string(kDa1Reply);
  const std::string da1_then_flags = std::string(kDa1Reply) + std::string(kFlagsReply);
  // Cuts after ESC [ ?, so the first read already counts as a reply and waits until 5 + 1000 =
  // 1005; "1u" and the DA1 reply follow in the second read.
  const std::string flags_split = std::string(kFlagsReply).substr(0, 3);
  const std::string flags_rest = std::string(kFlagsReply).substr(3) + std::string(kDa1Reply);
  const std::string_view push = TerminalInput::kKittyPush;
  // The order of the two replies decides. Flags before DA1 cause the push, however late they come,
  // as at 3000 ms; DA1 closes the detection, and flags after it are swallowed. Waiting for either
  // sets no deadline of its own, so only a half-read sequence gives one.
  const Script scripts[] = {
      {"found: flags before DA1, pushed once",
       true,
       {{5, flags_then_da1.c_str(), {}, push}, {6, kFlagsReply.data(), {}}, {7, "x", {kX}}}},
      {"found, the reply split across reads",
       true,
       {{5, flags_split.c_str(), {}, {}, 1005}, {900, flags_rest.c_str(), {}, push}}},
      {"found late, after keys, while DA1 is still awaited",
       true,
       {{0, "x", {kX}}, {3000, kFlagsReply.data(), {}, push}, {3001, kDa1Reply.data(), {}}}},
      {"not found: DA1 alone, and a flags reply after it changes nothing",
       true,
       {{5, kDa1Reply.data(), {}}, {6, kFlagsReply.data(), {}}}},
      {"not found: DA1 before flags in one read", true, {{5, da1_then_flags.c_str(), {}}}},
      {"a silent terminal: keys flow, nothing waits, nothing is pushed",
       true,
       {{0, "x", {kX}}, {60000, nullptr, {}}, {60001, "\x1b[A", {kUp}}}},
      {"no detection started: a flags reply is only consumed",
       false,
       {{5, flags_then_da1.c_str(), {}}}},
  };
  for (const Script& script : scripts) Play(script);
}

}  // namespace
}  // namespace kestrelon::host

namespace kestrelon::host {
namespace {

// The encoding probe's answer, in the order a terminal sends it: each read, then what is known.
struct ProbeRead {
  int at_ms;
  const char* bytes;                                        // nullptr: the time passing with none
  // Reported by the settling call alone: the default demands that a call reports no encoding, also
  // after an earlier one has settled it.
  std::optional<TerminalEncoding> encoding = std::nullopt;  // what this call settles
  const char* keys_of = "";         // the keys the call gives: those these bytes decode to alone,
  std::vector<KeyPress> keys = {};  // then these
  // Unlike in Step, -1 leaves the deadline unchecked.
  int deadline_ms = -1;
};

struct ProbeScript {
  const char* name;
  bool console = false;  // the input is a Linux virtual console
  std::vector<ProbeRead> reads;
};

// Uses a fresh KeyDecoder with no probe under way, so the expected keys do not depend on the
// TerminalInput being tested.
std::vector<KeyPress> KeysOf(std::string_view bytes) {
  KeyDecoder decoder;
  DecodedInput decoded;
  decoder.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
               decoded);
  return decoded.keys;
}

// Handing it to SetConsoleKeyboard is what marks the input as a virtual console; its state is just
// the default one.
class NoLocks final : public VirtualConsoleKeyboard {
 public:
  VirtualConsoleState State() override { return {}; }
};

// This block reopens the same unnamed namespace as above, so its names must differ from those
// there, and kStart is shared.
constexpr std::string_view kDa1 = "\x1b[?62;22c";
// The character is é in code page 437: the Latin-1 byte 0xe9 has to arrive as 130.
constexpr KeyPress kEAcute{130, 0, 0};

// A report ESC [ row ; column R tells by its row which glyph was measured, 2 for ä and 3 for the
// box glyph, and by its column how wide it came out: 2 means one column, 3 means two. So 2;3
// settles 8-bit at once, while 2;2 leaves the choice between kUtf8 and kUtf8Wide to row 3. The DA1
// reply is the sentinel and settles UTF-8 if nothing has been settled before it.
TEST(TerminalInputTest, EncodingProbeAnswers) {
  using E = TerminalEncoding;
  // While the probe waits, a lone ESC may begin an answer, so it gets 1000 ms instead of 30. That
  // ends with the sentinel or 1000 ms after the start: ESC at 10 after the sentinel is due at 40,
  // and ESC at 1000 without one is due at 1030.
  const ProbeScript scripts[] = {
      {"one column: UTF-8", false, {{0, "\x1b[2;2R\x1b[?62;22c", E::kUtf8}}},
      {"one column for ä and for the box glyph: UTF-8, before the sentinel",
       false,
       {{0, "\x1b[2;2R", std::nullopt}, {5, "\x1b[3;2R", E::kUtf8}, {6, kDa1.data()}}},
      {"two columns for the box glyph: the ambiguous widths are wide, the keys UTF-8",
       false,
       {{0, "\x1b[2;2R\x1b[3;3R\x1b[?62;22c", E::kUtf8Wide},
        {10, "\xc3\xa9", std::nullopt, "\xc3\xa9"}}},
      {"two columns: 8-bit, and from then on Latin-1 keys",
       false,
       {{0, "\x1b[2;3R", E::kEightBit},
        {5, "\x1b[3;3R\x1b[?62;22c"},
        {10, "\xe9", std::nullopt, "", {kEAcute}},
        // C1 controls are no keys; the no-break space is code page 437's 255.
        {20, "\x9b\xa0x", std::nullopt, "", {{255, 0, 0}, kX}}}},
      {"two columns on a virtual console",
       true,
       {{0, "\x1b[2;3R\x1b[?62;22c", E::kConsoleEightBit}}},
      {"the sentinel alone: UTF-8", false, {{0, "\x1b[?62;22c", E::kUtf8}}},
      {"the sentinel first: a report after it is no answer and no key",
       false,
       {{0, "\x1b[?62;22c\x1b[2;3R", E::kUtf8}, {5, "\x1b[2;3R"}}},
      {"row 1 is F3 with modifiers, a key, also while the probe waits",
       false,
       {{0, "\x1b[1;2R", std::nullopt, "\x1b[1;2R"},
        {5, "\x1b[1;5R\x1b[1;3R", std::nullopt, "\x1b[1;5R\x1b[1;3R"},
        {10, "\x1b[2;3R", E::kEightBit}}},
      {"another row is no answer and no key",
       false,
       {{0, "\x1b[5;3R\x1b[24;3R"}, {5, "\x1b[?62;22c", E::kUtf8}}},
      {"another column: UTF-8, as before", false, {{0, "\x1b[2;1R"}, {5, kDa1.data(), E::kUtf8}}},
      {"an answer split after its ESC waits as a reply does: no Esc key",
       false,
       {{0, "\x1b", std::nullopt, "", {}, 1000}, {40, "[2;3R", E::kEightBit}}},
      {"after the sentinel a lone Esc times out as ever",
       false,
       {{0, "\x1b[2;2R\x1b[3;2R\x1b[?62;22c", E::kUtf8},
        {10, "\x1b", std::nullopt, "", {}, 40},
        {40, nullptr, std::nullopt, "", {kEsc}}}},
      {"no sentinel within the reply timeout: a lone Esc times out as ever",
       false,
       {{1000, "\x1b", std::nullopt, "", {}, 1030}, {1030, nullptr, std::nullopt, "", {kEsc}}}},
      {"a Latin-1 key in the same read as the answer",
       false,
       {{0, "\x1b[2;3R\xe9\x1b[?62;22c", E::kEightBit, "", {kEAcute}}}},
      {"keys before the answer stay keys",
       false,
       {{0, "x\x1b[A", std::nullopt, "x\x1b[A"}, {3, "\x1b[2;3Rq", E::kEightBit, "q"}}},
      {"a late answer, split, waits the reply timeout and is taken",
       false,
       {{0, "y", std::nullopt, "y"},
        {4000, "\x1b[2", std::nullopt, "", {}, 5000},
        {4900, ";", std::nullopt, "", {}, 5900},
        {5800, "3R", E::kEightBit}}},
      {"no answer: keys as ever, UTF-8 keys too",
       false,
       {{0, "a", std::nullopt, "a"}, {60000, "\xc3\xa9", std::nullopt, "\xc3\xa9"}}},
  };
  for (const ProbeScript& script : scripts) {
    SCOPED_TRACE(script.name);
    TerminalInput input;
    NoLocks console;
    // Must come before the answer is fed: with it, the same 2;3 report settles kConsoleEightBit
    // instead of kEightBit.
    if (script.console) input.SetConsoleKeyboard(&console);
    // The kitty query goes last, so its DA1 reply arrives after the probe's answers and can close
    // both.
    EXPECT_EQ(input.StartDetection(25, 80, kStart),
              std::string(TerminalInput::kEncodingProbe) + std::string(TerminalInput::kKittyQuery));
    for (const ProbeRead& read : script.reads) {
      SCOPED_TRACE("at " + std::to_string(read.at_ms) + " ms");
      const TerminalInput::Time now = kStart + milliseconds(read.at_ms);
      InputEvents out;
      if (read.bytes != nullptr) {
        const std::string_view bytes(read.bytes);
        input.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                   now, out);
      } else {
        input.Advance(now, out);
      }
      EXPECT_EQ(out.encoding, read.encoding);
      std::vector<KeyPress> keys = KeysOf(read.keys_of);
      // The order counts, since the lists are compared element by element: decoded keys first,
      // then the explicit ones.
      keys.insert(keys.end(), read.keys.begin(), read.keys.end());
      EXPECT_EQ(out.keys, keys);
      if (read.deadline_ms >= 0) {
        EXPECT_EQ(input.deadline(), kStart + milliseconds(read.deadline_ms));
      }
    }
  }
}

// Each size falls short in one direction only: two rows have no row 3 for the box glyph, and in
// two columns the cursor cannot reach column 3.
TEST(TerminalInputTest, NoProbeWhereTheColumnsCannotBeToldApart) {
  for (const auto& [rows, columns] : {std::pair{2, 80}, std::pair{25, 2}}) {
    TerminalInput input;
    EXPECT_EQ(input.StartDetection(rows, columns, kStart), TerminalInput::kKittyQuery);
    EXPECT_EQ(input.ProbePutBack(), "") << "nothing to erase";
    InputEvents out;
    const std::string_view da1 = kDa1;
    input.Feed(std::span(reinterpret_cast<const std::uint8_t*>(da1.data()), da1.size()), kStart,
               out);
    // After a probe, the same DA1 reply alone would settle UTF-8; with none sent it must settle
    // nothing.
    EXPECT_EQ(out.encoding, std::nullopt);
  }
}

// What a way out waits for: the sentinel of queries sent at 0, within its own bound and the reply
// timeout.
TEST(TerminalInputTest, AWayOutWaitsForTheSentinelWithinItsBound) {
  struct Case {
    const char* name;
    const char* read;  // at 5 ms
    int leave_ms;      // when the way out begins
    int due_ms;        // until when it waits; kNone: not at all
  };
  // The wait ends 200 ms after the leaving begins or 1000 ms after the queries, whichever is
  // sooner: leaving at 10 gives 210, leaving at 900 gives 1000 rather than 1100, and at 1000 no
  // time is left. A half-read reply does not lengthen it.
  const Case cases[] = {
      {"nothing come yet: kLeaveWait", "", 10, 210},
      {"the probe's answers are not the sentinel", "\x1b[2;2R\x1b[3;2R", 10, 210},
      {"a reply half read", "\x1b[?62", 10, 210},
      {"late in the reply timeout: up to its end", "", 900, 1000},
      {"past the reply timeout: no wait", "", 1000, kNone},
      {"the sentinel came", "\x1b[2;2R\x1b[3;2R\x1b[?62;22c", 10, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalInput input;
    input.StartDetection(25, 80, kStart);
    // The put-back is available as soon as the probe has been handed out, before any answer.
    EXPECT_EQ(input.ProbePutBack(), TerminalInput::kProbePutBack);
    InputEvents out;
    const std::string_view read = c.read;
    input.Feed(std::span(reinterpret_cast<const std::uint8_t*>(read.data()), read.size()),
               kStart + milliseconds(5), out);
    const TerminalInput::Time leave = kStart + milliseconds(c.leave_ms);
    const std::optional<TerminalInput::Time> due = input.RepliesDue(leave);
    EXPECT_EQ(due,
              c.due_ms == kNone ? std::nullopt : std::optional(kStart + milliseconds(c.due_ms)));
    // Both calls must agree for the same moment, as a caller may use either.
    EXPECT_EQ(input.AwaitingReplies(leave), due.has_value());
  }
}

// The way out reads a byte at a time: the wait ends with the sentinel's last byte, not before,
// also where the kitty flags came first.
TEST(TerminalInputTest, TheSentinelEndsTheWaitAtItsLastByte) {
  TerminalInput input;
  input.StartDetection(25, 80, kStart);
  const std::string_view replies = "\x1b[2;2R\x1b[3;3R\x1b[?1u\x1b[?62;22c";
  // Shared by all the calls, so the checks after the loop see what the whole exchange gave; a Feed
  // that cleared earlier results would fail them.
  InputEvents out;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Checked before each byte, the closing "c" included. The time stays at 10 ms, so only the
    // bytes can end the wait, not a timeout.
    EXPECT_TRUE(input.AwaitingReplies(kStart + milliseconds(10))) << i;
    input.Feed(std::span(reinterpret_cast<const std::uint8_t*>(replies.data() + i), 1),
               kStart + milliseconds(10), out);
  }
  EXPECT_FALSE(input.AwaitingReplies(kStart + milliseconds(10)));
  EXPECT_EQ(out.encoding, TerminalEncoding::kUtf8Wide);
  EXPECT_TRUE(out.kitty_flags_pushed);
  EXPECT_TRUE(out.keys.empty());
}

}  // namespace
}  // namespace kestrelon::host
