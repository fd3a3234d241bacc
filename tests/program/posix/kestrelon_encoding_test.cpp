// The real program in a live terminal: a pseudo-terminal whose other side is libvterm, which
// gets everything the program writes and sends its answers (cursor position, device
// attributes) back as a real terminal does. With UTF-8 decoding on the screens are exact; with
// it off, as in a terminal set to an 8-bit character set, they show the fallback glyphs. The
// link between the two may be slow: answers late, or split after their ESC.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/golden_screen.h"
#include "support/posix/private_home.h"
#include "support/posix/pty_process.h"
#include "support/sanitized.h"
#include "support/vterm_screen.h"

namespace kestrelon::program {
namespace {

using namespace std::chrono_literals;
using testing::GoldenScreen;
using testing::PtyProcess;
using testing::VtermScreen;
using Clock = std::chrono::steady_clock;

using testing::kSanitized;

constexpr auto kReach = kSanitized ? 60s : 30s;
constexpr auto kEndWithin = kSanitized ? 5s : 2s;

constexpr std::string_view kProbe =
    "\x1b"
    "7\x1b[2;1H\xc3\xa4\x1b[6n\x1b[3;1H\xe2\x94\x80\x1b[6n";
constexpr std::string_view kKittyQuery = "\x1b[?u\x1b[c";
// libvterm's answer to the probe's second position request, and a wide terminal's.
constexpr std::string_view kNarrowReport = "\x1b[3;2R";
constexpr std::string_view kWideReport = "\x1b[3;3R";

// How the terminal's answers reach the program.
struct Link {
  std::chrono::milliseconds delay{0};            // every answer this late
  std::chrono::milliseconds split_after_esc{0};  // an answer's ESC at once, the rest this late
  // The ambiguous widths two columns: the box glyph of the probe moves the cursor two columns.
  bool wide = false;
  std::string typed_after_answers;  // keys the user types right after the answer to DA1
};

Link LinkOf(std::chrono::milliseconds delay, std::chrono::milliseconds split_after_esc,
            bool wide = false, std::string typed_after_answers = "") {
  Link link;
  link.delay = delay;
  link.split_after_esc = split_after_esc;
  link.wide = wide;
  link.typed_after_answers = std::move(typed_after_answers);
  return link;
}

// The program in a pseudo-terminal, libvterm on the other side.
class LiveTerminal {
 public:
  explicit LiveTerminal(bool utf8, Link link = {}) : utf8_(utf8), link_(std::move(link)) {
    terminal_.SetUtf8(utf8);
    terminal_.SetAnswerSink([this](std::string_view answer) {
      std::string bytes(answer);
      if (link_.wide && bytes == kNarrowReport) bytes = kWideReport;
      answers_ += bytes;
      // In order, as a link delivers them: each answer after the one before it.
      const auto at = std::max(Clock::now() + link_.delay,
                               in_flight_.empty() ? Clock::time_point{} : in_flight_.back().first);
      if (link_.split_after_esc.count() > 0 && bytes.size() > 1 && bytes[0] == '\x1b') {
        in_flight_.emplace_back(at, "\x1b");
        bytes.erase(0, 1);
        in_flight_.emplace_back(at + link_.split_after_esc, bytes);
      } else {
        in_flight_.emplace_back(at, bytes);
      }
      if (!bytes.empty() && bytes.back() == 'c')
        in_flight_.back().second += link_.typed_after_answers;
      Deliver();
    });
    PtyProcess::Options options =
        testing::IsolatedProgramOptions(KESTRELON_BINARY, home_.home(), "", ":atexit_sleep_ms=0");
    std::string error;
    process_ = PtyProcess::Spawn(options, &error);
    if (!process_) ADD_FAILURE() << "cannot start the program: " << error;
  }

  bool started() const { return process_ != nullptr; }
  PtyProcess& process() { return *process_; }
  const VtermScreen& terminal() const { return terminal_; }
  // Everything libvterm answered.
  const std::string& answers() const { return answers_; }

  // Reads and shows what the program writes until done holds or the time runs out.
  bool WaitFor(const std::function<bool()>& done, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      process_->ReadFor(in_flight_.empty() ? 10ms : 1ms);
      Show();
      Deliver();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
  bool Reaches(const std::function<bool()>& done) { return WaitFor(done, kReach); }

  // The end, within `within`, the answers still on the link delivered meanwhile.
  std::optional<PtyProcess::Status> Ended(Clock::duration within = kEndWithin) {
    std::optional<PtyProcess::Status> status;
    WaitFor(
        [&] {
          status = process_->WaitExit(0ms);
          return status.has_value();
        },
        within);
    Show();
    return status;
  }
  // The answers still on the link, delivered as they fall due.
  void DeliverAll() {
    while (!in_flight_.empty()) {
      std::this_thread::sleep_for(1ms);
      Deliver();
    }
  }

  // The row's text as shown, from the first column.
  std::string Row(int row, int last = 80) const { return terminal_.RowText(row, 1, last); }
  // What the shell writes once the program has ended.
  void ShellWrites(std::string_view bytes) { terminal_.Feed(bytes); }

 private:
  // Hands libvterm the output it has not seen; in UTF-8 a character split at the end waits for
  // the rest.
  void Show() {
    const std::string& output = process_->output();
    std::size_t end = output.size();
    if (utf8_) {
      std::size_t lead = end;
      while (lead > shown_ && lead + 4 > end &&
             (static_cast<unsigned char>(output[lead - 1]) & 0xC0) == 0x80) {
        --lead;
      }
      if (lead > shown_ && lead + 4 > end) {
        const auto byte = static_cast<unsigned char>(output[lead - 1]);
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (byte >= 0xC0 && lead - 1 + length > end) end = lead - 1;
      }
    }
    if (end > shown_) terminal_.Feed(std::string_view(output).substr(shown_, end - shown_));
    shown_ = end;
  }

  void Deliver() {
    const auto now = Clock::now();
    while (!in_flight_.empty() && in_flight_.front().first <= now) {
      if (process_) process_->Write(in_flight_.front().second);
      in_flight_.erase(in_flight_.begin());
    }
  }

  const bool utf8_;
  const Link link_;
  std::vector<std::pair<Clock::time_point, std::string>> in_flight_;
  testing::PrivateHome home_;
  VtermScreen terminal_;
  std::string answers_;
  std::unique_ptr<PtyProcess> process_;
  std::size_t shown_ = 0;
};

bool EndedWithZero(const std::optional<PtyProcess::Status>& status) {
  return status && status->exited && status->code == 0;
}

TEST(KestrelonInALiveTerminal, Utf8ShowsTheExactScreensAndTheProbeLeavesNoTrace) {
  LiveTerminal live(true);
  ASSERT_TRUE(live.started());
  const GoldenScreen start = testing::StartScreen();
  EXPECT_TRUE(live.Reaches([&] { return live.terminal().ShowsCells(start.cells); }))
      << live.terminal().ShowsCells(start.cells);
  const std::string& output = live.process().output();
  const std::size_t probe = output.find(std::string(kProbe) + std::string(kKittyQuery));
  EXPECT_NE(probe, std::string::npos) << "the probe, then the kitty query";
  EXPECT_LT(probe, output.find("\x1b[?25l")) << "before the first frame";
  EXPECT_EQ(live.answers().substr(0, 12), "\x1b[2;2R\x1b[3;2R") << "one column, twice: UTF-8";

  const GoldenScreen final_screen = testing::TooFastFinalScreen();
  ASSERT_TRUE(live.Reaches([&] { return live.terminal().ShowsCells(final_screen.cells); }))
      << live.terminal().ShowsCells(final_screen.cells);
  ASSERT_TRUE(live.process().Write("x"));
  EXPECT_TRUE(EndedWithZero(live.Ended()));
  EXPECT_TRUE(live.terminal().ShowsCells(final_screen.cells)) << "the screen keeps its content";
  EXPECT_EQ(output.find("\x1b("), std::string::npos) << "no character set switched";
}

TEST(KestrelonInALiveTerminal, EightBitShowsTheFallbackGlyphsAndTakesALatin1Key) {
  LiveTerminal live(false);
  ASSERT_TRUE(live.started());
  const GoldenScreen start = testing::StartScreen();
  EXPECT_TRUE(live.Reaches([&] { return live.terminal().ShowsEightBitCells(start.cells); }))
      << live.terminal().ShowsEightBitCells(start.cells);
  EXPECT_EQ(live.answers().substr(0, 6), "\x1b[2;3R") << "two columns: 8-bit";

  const GoldenScreen final_screen = testing::TooFastFinalScreen();
  ASSERT_TRUE(live.Reaches([&] { return live.terminal().ShowsEightBitCells(final_screen.cells); }))
      << live.terminal().ShowsEightBitCells(final_screen.cells);
  // é as Latin-1 sends it: code page 437's 130, not R, so the prompt ends the program.
  ASSERT_TRUE(live.process().Write("\xe9"));
  EXPECT_TRUE(EndedWithZero(live.Ended()));
  EXPECT_TRUE(live.terminal().ShowsEightBitCells(final_screen.cells))
      << "the screen keeps its content";

  // The shell's next text shows as typed, in its own pen.
  live.ShellWrites("\x1b[1;1Hlqkx a");
  EXPECT_EQ(live.Row(1, 6), "lqkx a");
  EXPECT_FALSE(live.terminal().CellAt(1, 5).reverse);
}

struct WayOut {
  const char* name;
  std::function<bool(PtyProcess&)> take;
  // What the output shows before an early way out: the queries for a signal; for the break
  // key, which is an ordinary key until it is armed, the title that follows its arming.
  std::string_view after = {};
};

void PrintTo(const WayOut& way_out, std::ostream* os) { *os << way_out.name; }

class EightBitWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(EightBitWayOut, GivesTheTerminalItsUsualCharacterSetBack) {
  LiveTerminal live(false);
  ASSERT_TRUE(live.started());
  const GoldenScreen start = testing::StartScreen();
  ASSERT_TRUE(live.Reaches([&] { return live.terminal().ShowsEightBitCells(start.cells); }))
      << live.terminal().ShowsEightBitCells(start.cells);
  ASSERT_TRUE(GetParam().take(live.process()));
  EXPECT_TRUE(EndedWithZero(live.Ended()));
  live.ShellWrites("\x1b[1;1Hlqkx a");
  EXPECT_EQ(live.Row(1, 6), "lqkx a");
  EXPECT_FALSE(live.terminal().CellAt(1, 5).reverse);
}

INSTANTIATE_TEST_SUITE_P(
    KestrelonInALiveTerminal, EightBitWayOut,
    ::testing::Values(WayOut{"BreakKey", [](PtyProcess& p) { return p.Write("\x03"); }},
                      WayOut{"Sigterm", [](PtyProcess& p) { return p.Signal(SIGTERM); }},
                      WayOut{"Sighup", [](PtyProcess& p) { return p.Signal(SIGHUP); }}),
    [](const ::testing::TestParamInfo<WayOut>& param) { return param.param.name; });

// What the terminal shows the program's cells as.
enum class Shows { kExact, kEightBit, kWide };

::testing::AssertionResult ShowsAs(const VtermScreen& terminal, Shows shows,
                                   const screen::CellGrid& cells) {
  switch (shows) {
    case Shows::kExact:
      return terminal.ShowsCells(cells);
    case Shows::kEightBit:
      return terminal.ShowsEightBitCells(cells);
    case Shows::kWide:
      return terminal.ShowsWideCells(cells);
  }
  return ::testing::AssertionFailure();
}

struct SlowLink {
  const char* name;
  bool utf8;
  Link link;
  Shows shows;
};

void PrintTo(const SlowLink& link, std::ostream* os) { *os << link.name; }

class KestrelonOverALink : public ::testing::TestWithParam<SlowLink> {};

// The right repertoire from the first screen to the last, and no key of an answer's bytes: the
// prompt waits for a real one.
TEST_P(KestrelonOverALink, JudgesTheTerminalRightAndTypesNoPhantomKey) {
  LiveTerminal live(GetParam().utf8, GetParam().link);
  ASSERT_TRUE(live.started());
  const Shows shows = GetParam().shows;
  const GoldenScreen start = testing::StartScreen();
  EXPECT_TRUE(live.Reaches([&] { return ShowsAs(live.terminal(), shows, start.cells); }))
      << ShowsAs(live.terminal(), shows, start.cells);
  const GoldenScreen final_screen = testing::TooFastFinalScreen();
  ASSERT_TRUE(live.Reaches([&] { return ShowsAs(live.terminal(), shows, final_screen.cells); }))
      << ShowsAs(live.terminal(), shows, final_screen.cells);
  EXPECT_FALSE(live.Ended(300ms)) << "the prompt took a key nobody typed";
  if (shows == Shows::kWide) {
    EXPECT_EQ(live.process().output().find("\x1b("), std::string::npos)
        << "no DEC line drawing, two columns there too";
  }
  ASSERT_TRUE(live.process().Write("x"));
  EXPECT_TRUE(EndedWithZero(live.Ended()));
  EXPECT_TRUE(ShowsAs(live.terminal(), shows, final_screen.cells));
}

INSTANTIATE_TEST_SUITE_P(
    KestrelonInALiveTerminal, KestrelonOverALink,
    ::testing::Values(SlowLink{"EightBitSplitAfterEsc", false, LinkOf(0ms, 40ms), Shows::kEightBit},
                      SlowLink{"EightBitLate", false, LinkOf(150ms, 0ms), Shows::kEightBit},
                      SlowLink{"WideAmbiguous", true, LinkOf(0ms, 0ms, true), Shows::kWide},
                      SlowLink{"WideAmbiguousSplit", true, LinkOf(0ms, 40ms, true), Shows::kWide}),
    [](const ::testing::TestParamInfo<SlowLink>& param) { return param.param.name; });

class EarlyWayOut : public ::testing::TestWithParam<WayOut> {};

// A way out while the answers are still on a slow link: they are read and dropped, so that the
// shell reads only what the user typed after them, and nothing of them shows, not even where
// the way out comes before the first frame has gone out.
TEST_P(EarlyWayOut, LeavesNoAnswerForTheShell) {
  LiveTerminal live(true, LinkOf(150ms, 0ms, false, "z"));
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.WaitFor(
      [&] { return live.process().output().find(GetParam().after) != std::string::npos; }, kReach));
  ASSERT_TRUE(GetParam().take(live.process()));
  EXPECT_TRUE(EndedWithZero(live.Ended()));
  live.DeliverAll();  // what the program did not wait for comes after its end
  EXPECT_EQ(PtyProcess::Printable(live.process().PendingInput()), "z");
  const std::string& output = live.process().output();
  EXPECT_EQ(output.find("^["), std::string::npos) << "no answer echoed";
  for (const auto& [row, column] : {std::pair{2, 1}, std::pair{2, 2}, std::pair{3, 1}}) {
    EXPECT_EQ(live.terminal().CellAt(row, column).character, U' ') << row << ";" << column;
  }
}

INSTANTIATE_TEST_SUITE_P(
    KestrelonInALiveTerminal, EarlyWayOut,
    ::testing::Values(
        WayOut{"BreakKey", [](PtyProcess& p) { return p.Write("\x03"); }, "terminate"},
        WayOut{"Sigterm", [](PtyProcess& p) { return p.Signal(SIGTERM); }, kKittyQuery}),
    [](const ::testing::TestParamInfo<WayOut>& param) { return param.param.name; });

}  // namespace
}  // namespace kestrelon::program
