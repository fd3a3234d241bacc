// The real program in a live terminal: a pseudo-terminal whose other side is libvterm, which
// gets everything the program writes and sends its answers (cursor position, device
// attributes) back as a real terminal does. With UTF-8 decoding on the screens are exact; with
// it off, as in a terminal set to an 8-bit character set, they show the fallback glyphs.

#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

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

constexpr std::string_view kProbe = "\x1b[2;1H\xc3\xa4\x1b[6n";
constexpr std::string_view kKittyQuery = "\x1b[?u\x1b[c";

// The program in a pseudo-terminal, libvterm on the other side.
class LiveTerminal {
 public:
  explicit LiveTerminal(bool utf8) : utf8_(utf8) {
    terminal_.SetUtf8(utf8);
    terminal_.SetAnswerSink([this](std::string_view answer) {
      answers_ += answer;
      if (process_) process_->Write(answer);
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
      process_->ReadFor(10ms);
      Show();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
  bool Reaches(const std::function<bool()>& done) { return WaitFor(done, kReach); }

  std::optional<PtyProcess::Status> Ended() {
    std::optional<PtyProcess::Status> status = process_->WaitExit(kEndWithin);
    Show();
    return status;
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

  const bool utf8_;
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
  EXPECT_EQ(live.answers().substr(0, 6), "\x1b[2;2R") << "one column: UTF-8";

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

}  // namespace
}  // namespace kestrelon::program
