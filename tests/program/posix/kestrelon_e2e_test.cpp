// The real program in real terminals. tmux runs it in a 25 x 80 pane and the screen is read
// back with capture-pane; a pseudo-terminal of the test's own runs it too, with libvterm
// replaying its output to see every progress step and when it showed.
//
// Each full run costs about six seconds, so one run serves several checks where they belong
// together.

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/golden_screen.h"
#include "support/posix/private_home.h"
#include "support/posix/pty_process.h"
#include "support/posix/tmux_session.h"
#include "support/vterm_screen.h"

extern char** environ;

namespace kestrelon::program {
namespace {

using namespace std::chrono_literals;
using testing::AfterFirstSample;
using testing::GoldenScreen;
using testing::PaneScreen;
using testing::PrivateHome;
using testing::PtyProcess;
using testing::StartScreen;
using testing::TmuxSession;
using testing::TooFastFinalScreen;
using testing::VtermScreen;
using WallClock = std::chrono::system_clock;

constexpr std::string_view kPrompt = "Press R To Repeat Or Any Other Key To Exit";

// Generous: sanitizer builds start slowly and a busy machine delays everything.
constexpr auto kStartTimeout = 15s;
constexpr auto kRunTimeout = 25s;
constexpr auto kExitTimeout = 10s;

std::string Repeat(int count, std::string_view glyph) {
  std::string out;
  for (int i = 0; i < count; ++i) out += glyph;
  return out;
}

// The start screen's last element.
const std::string kEmptyBar = Repeat(41, "\u2591");

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double Seconds(WallClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double FractionOfSecond(WallClock::time_point time) {
  const double seconds = Seconds(time);
  return seconds - std::floor(seconds);
}

// ---------------------------------------------------------------------------------------
// In tmux.

// One run of the real program in a tmux pane of 25 x 80. A small shell script around it keeps
// the terminal's modes from before and after the run, the program's pid and its exit status,
// and then holds the pane open without writing to it, so the screen stays as the program
// left it.
class PaneRun {
 public:
  // input: a file for the program's standard input; empty for the pane's terminal.
  static std::unique_ptr<PaneRun> Start(const std::string& input = {}) {
    auto run = std::make_unique<PaneRun>();
    if (!run->home_.ok()) return nullptr;
    const std::string& d = run->home_.dir();
    std::string stdin_redirect;
    if (!input.empty()) stdin_redirect = " <'" + input + "'";
    // TSan sleeps a second at exit by default, which would hide how fast the program ends.
    std::ofstream(d + "/run.sh")
        << "cd '" << d << "'\n"
        << "stty -g >stty.before\n"
        << "unset $(env | sed -n 's/^\\(ALSA_[A-Z_]*\\)=.*/\\1/p')\n"
        << "export HOME=\"$PWD/home\" XDG_CONFIG_HOME=\"$PWD/home\"\n"
        << "export TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}atexit_sleep_ms=0\"\n"
        << "sh -c 'echo $$ >pid.tmp; mv pid.tmp pid; exec \"$0\"' '" << KESTRELON_BINARY << "'"
        << stdin_redirect << "\n"
        << "status=$?\n"
        << "stty -g >stty.after\n"
        << "echo $status >status.tmp\n"
        << "mv status.tmp status\n"
        << "exec sleep 3600\n";
    TmuxSession::Options options;
    options.command = "sh '" + d + "/run.sh'";
    std::string error;
    run->session_ = TmuxSession::Start(options, &error);
    if (run->session_ == nullptr) {
      ADD_FAILURE() << "tmux: " << error;
      return nullptr;
    }
    return run;
  }

  ~PaneRun() {
    session_.reset();  // ends the program, if it still runs, before its files go
  }

  TmuxSession& session() { return *session_; }

  // The program's exit status once it has ended and the script has read the modes again.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(home_.dir() + "/status")) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return std::stoi(ReadFile(home_.dir() + "/status"));
  }

  pid_t ProgramPid() {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!std::filesystem::exists(home_.dir() + "/pid")) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    return static_cast<pid_t>(std::stol(ReadFile(home_.dir() + "/pid")));
  }

  std::string ModesBefore() const { return ReadFile(home_.dir() + "/stty.before"); }
  std::string ModesAfter() const { return ReadFile(home_.dir() + "/stty.after"); }

  // The pane terminal's modes now, as `stty -g` gives them.
  std::string ModesNow() {
    const auto state = session_->State();
    if (!state) return "?";
    const std::string out = home_.dir() + "/stty.now";
    const std::string command = "stty -g -F '" + state->tty + "' >'" + out + "' 2>&1";
    if (std::system(command.c_str()) != 0) return "stty failed: " + ReadFile(out);
    return ReadFile(out);
  }

  bool WaitForStartScreen() { return session_->WaitForText(kEmptyBar, kStartTimeout); }
  bool WaitForPrompt() { return session_->WaitForText(kPrompt, kRunTimeout); }

  ::testing::AssertionResult Shows(const GoldenScreen& golden) {
    const std::optional<PaneScreen> screen = session_->Capture();
    if (!screen) return ::testing::AssertionFailure() << "capture-pane failed";
    return screen->ShowsCells(golden.cells);
  }

  bool CursorVisible() {
    const auto state = session_->State();
    return state && state->cursor_visible;
  }

 private:
  PrivateHome home_;
  std::unique_ptr<TmuxSession> session_;
};

TEST(KestrelonInTmux, OneRunFromTheStartScreenToAKeyAtThePrompt) {
  const auto run = PaneRun::Start();
  ASSERT_NE(run, nullptr);

  ASSERT_TRUE(run->WaitForStartScreen());
  EXPECT_TRUE(run->Shows(StartScreen())) << "the start screen";
  EXPECT_FALSE(run->CursorVisible()) << "the cursor is hidden while the program runs";
  EXPECT_NE(run->ModesNow(), run->ModesBefore()) << "the program has the terminal in raw mode";

  ASSERT_TRUE(run->WaitForPrompt());
  const GoldenScreen final_screen = TooFastFinalScreen();
  EXPECT_TRUE(run->Shows(final_screen)) << "the final screen";

  ASSERT_TRUE(run->session().SendKeys({"Escape"}));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_TRUE(run->Shows(final_screen)) << "the screen keeps its content";
  const auto pane = run->session().State();
  ASSERT_TRUE(pane.has_value());
  EXPECT_TRUE(pane->cursor_visible) << "the cursor shows again";
  // Where the prompt left it: the text has no line end, so nothing scrolled.
  EXPECT_EQ(pane->cursor_row, 25);
  EXPECT_EQ(pane->cursor_column, 62);
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore()) << "the terminal's modes are given back";
}

TEST(KestrelonInTmux, CtrlCDuringTheMeasurementEndsAtOnceAndKeepsTheScreen) {
  const auto run = PaneRun::Start();
  ASSERT_NE(run, nullptr);

  ASSERT_TRUE(run->session().WaitForText("Done %  33", kStartTimeout + 5s));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->session().SendKeys({"C-c"}));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  const auto took = std::chrono::steady_clock::now() - pressed;
  // The next sample would show two seconds later; the program ends long before.
  EXPECT_LT(took, 1s) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(run->Shows(AfterFirstSample())) << "the screen keeps what it showed";
  EXPECT_TRUE(run->CursorVisible());
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
}

TEST(KestrelonInTmux, EmptyRedirectedInputEndsAtTheFirstKeyRead) {
  char pattern[] = "/tmp/kestrelon-empty-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string empty = pattern;
  {
    const auto run = PaneRun::Start(empty);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->WaitExit(kStartTimeout), std::optional<int>(0));
    EXPECT_TRUE(run->Shows(StartScreen())) << "the start screen is drawn, nothing after it";
    EXPECT_TRUE(run->CursorVisible());
    EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
  }
  std::remove(empty.c_str());
}

class KestrelonInTmuxSignal : public ::testing::TestWithParam<int> {};

TEST_P(KestrelonInTmuxSignal, RestoresTheTerminal) {
  const auto run = PaneRun::Start();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitForStartScreen());
  ASSERT_FALSE(run->CursorVisible());
  ASSERT_NE(run->ModesNow(), run->ModesBefore()) << "the program has the terminal in raw mode";

  const pid_t pid = run->ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
  EXPECT_TRUE(run->CursorVisible());
  EXPECT_TRUE(run->Shows(StartScreen())) << "the screen keeps its content";
}

INSTANTIATE_TEST_SUITE_P(Signals, KestrelonInTmuxSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(param_info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// ---------------------------------------------------------------------------------------
// In a pseudo-terminal, read through libvterm.

// One run of the real program in a 25 x 80 pseudo-terminal of the test's own.
class PtyRun {
 public:
  explicit PtyRun(int rows = 25) {
    if (!home_.ok()) return;
    // ThreadSanitizer's pause at _exit would read as a slow end.
    PtyProcess::Options options =
        testing::IsolatedProgramOptions(KESTRELON_BINARY, home_.home(), "", ":atexit_sleep_ms=0");
    options.rows = rows;
    std::string error;
    process_ = PtyProcess::Spawn(options, &error);
    if (!process_) ADD_FAILURE() << "cannot start the program: " << error;
  }

  bool started() const { return process_ != nullptr; }
  PtyProcess& p() { return *process_; }
  const std::string& output() const { return process_->output(); }

  // Reads until text shows at or after position from; where it ends, or npos. Reads in short
  // slices, noting when each part of the output arrived.
  std::size_t Reach(std::string_view text, std::size_t from, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::size_t found = output().find(text, std::min(from, output().size()));
      if (found != std::string::npos) return found + text.size();
      if (std::chrono::steady_clock::now() >= deadline || !process_->running()) break;
      process_->ReadFor(2ms);
      if (arrivals_.empty() || arrivals_.back().end < output().size()) {
        arrivals_.push_back({output().size(), WallClock::now()});
      }
    }
    ADD_FAILURE() << "never showed \"" << text << "\"";
    return std::string::npos;
  }

  // When the byte at offset was read (within the slice), or the epoch when it is unknown.
  WallClock::time_point ArrivalOf(std::size_t offset) const {
    for (const Arrival& arrival : arrivals_) {
      if (offset < arrival.end) return arrival.time;
    }
    return {};
  }

  // What a terminal shows after all the output so far.
  ::testing::AssertionResult Shows(const GoldenScreen& golden) const {
    VtermScreen terminal;
    terminal.Feed(output());
    return terminal.ShowsCells(golden.cells);
  }
  bool CursorVisible() const {
    VtermScreen terminal;
    terminal.Feed(output());
    return terminal.cursor_visible();
  }

 private:
  struct Arrival {
    std::size_t end;  // output size after the slice
    WallClock::time_point time;
  };
  PrivateHome home_;
  std::unique_ptr<PtyProcess> process_;
  std::vector<Arrival> arrivals_;
};

// What row 11 says after "Done %", with the filled cells of the bar at that moment.
struct ProgressStep {
  int percent = 0;
  int bar_cells = 0;
  std::size_t offset = 0;  // in the output, just past the piece that showed it
};

// Replays output through libvterm, escape sequence by escape sequence, and lists every change
// of the number after "Done %" in row 11 (columns 44 to 47).
std::vector<ProgressStep> ProgressSteps(const std::string& output) {
  VtermScreen terminal;
  std::vector<ProgressStep> steps;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\x1b', start + 1);
    if (end == std::string::npos) end = output.size();
    terminal.Feed(std::string_view(output).substr(start, end - start));
    start = end;

    std::u32string label;
    for (int column = 37; column <= 43; ++column) label += terminal.CellAt(11, column).character;
    if (label != U"Done % ") continue;
    std::string digits;
    bool number = true;
    for (int column = 44; column <= 47; ++column) {
      const char32_t c = terminal.CellAt(11, column).character;
      if (c >= U'0' && c <= U'9') {
        digits += static_cast<char>(c);
      } else if (c != U' ') {
        number = false;
      }
    }
    if (!number || digits.empty()) continue;
    const int percent = std::stoi(digits);
    if (!steps.empty() && steps.back().percent == percent) continue;
    ProgressStep step;
    step.percent = percent;
    for (int column = 20; column <= 60; ++column) {
      if (terminal.CellAt(15, column).character == U'\u2588') ++step.bar_cells;
    }
    step.offset = end;
    steps.push_back(step);
  }
  return steps;
}

std::vector<ProgressStep> StepsBetween(const std::vector<ProgressStep>& steps, std::size_t from,
                                       std::size_t to) {
  std::vector<ProgressStep> out;
  for (const ProgressStep& step : steps) {
    if (step.offset > from && step.offset <= to) out.push_back(step);
  }
  return out;
}

std::string Describe(const std::vector<ProgressStep>& steps) {
  std::ostringstream out;
  for (const ProgressStep& step : steps) {
    out << " [" << step.percent << "% " << step.bar_cells << " cells]";
  }
  return out.str();
}

// One measurement, as row 11 and the bar show it: "Done % 1" with an empty bar, then 33, 66
// and 99 with 14, 28 and 41 cells, then 100.
void ExpectOneMeasurement(const std::vector<ProgressStep>& steps) {
  struct Expected {
    int percent;
    int bar_cells;
  };
  constexpr Expected kSteps[] = {{1, 0}, {33, 14}, {66, 28}, {99, 41}, {100, 41}};
  ASSERT_EQ(steps.size(), std::size(kSteps)) << Describe(steps);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].percent, kSteps[i].percent) << "step " << i << Describe(steps);
    EXPECT_EQ(steps[i].bar_cells, kSteps[i].bar_cells) << "step " << i << Describe(steps);
  }
}

// When the start screen was complete and each of the three samples showed.
struct SampleTimes {
  WallClock::time_point waiting_from;
  WallClock::time_point shown[3];
};

std::string Describe(const SampleTimes& times) {
  std::ostringstream out;
  out << std::fixed;
  out.precision(3);
  out << " start screen at " << Seconds(times.waiting_from) << ", samples at";
  for (const auto& shown : times.shown) out << " " << Seconds(shown);
  return out.str();
}

// The counted seconds begin and end where the time text changes, at the clock's half-second;
// counted seconds alternate with uncounted ones. So the samples show one to two seconds after
// the start screen and then two seconds apart, each just after a half-second, and the
// measurement takes five to six seconds. The tolerance covers a busy machine and sanitizer
// builds; counting from whole seconds would show the samples just after .0 instead.
void ExpectAlignedSamples(const SampleTimes& times) {
  constexpr double kLate = 0.35;  // seconds
  constexpr double kEarly = 0.01;
  for (int i = 0; i < 3; ++i) {
    const double fraction = FractionOfSecond(times.shown[i]);
    EXPECT_GE(fraction, 0.5 - kEarly) << "sample " << i + 1 << Describe(times);
    EXPECT_LE(fraction, 0.5 + kLate) << "sample " << i + 1 << Describe(times);
  }
  const double first = Seconds(times.shown[0]) - Seconds(times.waiting_from);
  EXPECT_GE(first, 1.0 - kEarly) << Describe(times);
  EXPECT_LE(first, 2.0 + kLate) << Describe(times);
  for (int i = 1; i < 3; ++i) {
    EXPECT_NEAR(Seconds(times.shown[i]) - Seconds(times.shown[i - 1]), 2.0, kLate)
        << "between samples " << i << " and " << i + 1 << Describe(times);
  }
  const double whole = Seconds(times.shown[2]) - Seconds(times.waiting_from);
  EXPECT_GE(whole, 5.0 - kEarly) << Describe(times);
  EXPECT_LE(whole, 6.0 + kLate) << Describe(times);
}

// One measurement, from position from in the output to the prompt: the start screen, the
// progress steps and their times, the final screen. Returns where the prompt ends, or npos.
std::size_t FollowMeasurement(PtyRun& run, std::size_t from) {
  const std::size_t start_screen = run.Reach(kEmptyBar, from, kStartTimeout);
  if (start_screen == std::string::npos) return start_screen;
  EXPECT_TRUE(run.Shows(StartScreen())) << "the start screen";
  EXPECT_FALSE(run.CursorVisible()) << "the cursor is hidden while the program runs";
  const std::size_t prompt = run.Reach(kPrompt, start_screen, kRunTimeout);
  if (prompt == std::string::npos) return prompt;
  EXPECT_TRUE(run.Shows(TooFastFinalScreen())) << "the final screen";

  const std::vector<ProgressStep> steps = StepsBetween(ProgressSteps(run.output()), from, prompt);
  ExpectOneMeasurement(steps);
  if (steps.size() >= 4) {
    SampleTimes times;
    times.waiting_from = run.ArrivalOf(start_screen - 1);
    for (int i = 0; i < 3; ++i) times.shown[i] = run.ArrivalOf(steps[i + 1].offset - 1);
    ExpectAlignedSamples(times);
  }
  return prompt;
}

TEST(KestrelonInPty, RAndLowerCaseRRestartTheSameAlignedMeasurement) {
  PtyRun run;
  ASSERT_TRUE(run.started());
  const std::string modes_before = PtyProcess::TermiosText(run.p().initial_termios());

  std::size_t first_end;
  {
    SCOPED_TRACE("first run");
    first_end = FollowMeasurement(run, 0);
    ASSERT_NE(first_end, std::string::npos);
  }
  ASSERT_TRUE(run.p().Write("r"));
  std::size_t second_end;
  {
    SCOPED_TRACE("second run, after r");
    second_end = FollowMeasurement(run, first_end);
    ASSERT_NE(second_end, std::string::npos);
  }
  ASSERT_TRUE(run.p().Write("R"));
  {
    SCOPED_TRACE("third run, after R");
    ASSERT_NE(run.Reach(kEmptyBar, second_end, kStartTimeout), std::string::npos);
    EXPECT_TRUE(run.Shows(StartScreen()));
  }

  ASSERT_TRUE(run.p().Write("\x03"));  // Ctrl+C
  const auto status = run.p().WaitExit(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()), modes_before);
  EXPECT_TRUE(run.CursorVisible());
}

// The last row of an 80 x 24 terminal, in reverse video.
std::string HintRow(const VtermScreen& terminal) {
  if (!terminal.CellAt(24, 1).reverse) return "(not in reverse video)";
  std::string text = terminal.RowText(24);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// On an 80 x 24 terminal the last row says why the prompt cannot be seen. A resize to 80 x 25
// takes the hint away and shows the screen exactly; a shrink brings it back at once, and a key
// still answers the prompt.
TEST(KestrelonInPty, HintOnAnEightyByTwentyFourTerminalGivesWayWhenItGrows) {
  constexpr std::string_view kHint = "Terminal is 80\u00D724: Kestrelon needs 80\u00D725";
  PtyRun run(24);
  ASSERT_TRUE(run.started());
  const std::string modes_before = PtyProcess::TermiosText(run.p().initial_termios());
  ASSERT_NE(run.Reach("Greater", 0, kStartTimeout + kRunTimeout), std::string::npos);
  run.p().ReadFor(500ms);  // the tune's end and the prompt, out of sight
  const GoldenScreen final_screen = TooFastFinalScreen();
  {
    SCOPED_TRACE("at 80 x 24");
    VtermScreen terminal(24, 80);
    terminal.Feed(run.output());
    EXPECT_TRUE(terminal.ShowsCells(final_screen.cells, 23));
    EXPECT_EQ(HintRow(terminal), kHint);
  }

  const std::size_t grown_at = run.output().size();
  ASSERT_TRUE(run.p().Resize(25, 80));
  ASSERT_NE(run.Reach(kPrompt, grown_at, kExitTimeout), std::string::npos);
  run.p().ReadFor(200ms);
  {
    SCOPED_TRACE("grown to 80 x 25");
    VtermScreen terminal(24, 80);
    terminal.Feed(std::string_view(run.output()).substr(0, grown_at));
    terminal.Resize(25, 80);
    terminal.Feed(std::string_view(run.output()).substr(grown_at));
    EXPECT_TRUE(terminal.ShowsCells(final_screen.cells));
  }

  const std::size_t shrunk_at = run.output().size();
  ASSERT_TRUE(run.p().Resize(24, 80));
  ASSERT_NE(run.Reach("Kestrelon needs", shrunk_at, kExitTimeout), std::string::npos);
  run.p().ReadFor(200ms);
  {
    SCOPED_TRACE("shrunk to 80 x 24 again");
    VtermScreen terminal(24, 80);
    terminal.Feed(std::string_view(run.output()).substr(shrunk_at));
    EXPECT_TRUE(terminal.ShowsCells(final_screen.cells, 23));
    EXPECT_EQ(HintRow(terminal), kHint);
  }

  ASSERT_TRUE(run.p().Write("x"));
  const auto status = run.p().WaitExit(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()), modes_before);
  VtermScreen terminal(24, 80);
  terminal.Feed(std::string_view(run.output()).substr(shrunk_at));
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_TRUE(terminal.ShowsCells(final_screen.cells)) << "the screen's own last row is back";
}

}  // namespace
}  // namespace kestrelon::program
