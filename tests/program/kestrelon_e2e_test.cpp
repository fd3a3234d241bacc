// The real program in a real terminal: tmux runs it in a 25 x 80 pane, the screen is read back
// with capture-pane, and the program's raw output (watched through a tmux control client) is
// replayed through libvterm to see every progress step and when it arrived.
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
#include "support/tmux_session.h"
#include "support/vterm_screen.h"

namespace kestrelon::program {
namespace {

using namespace std::chrono_literals;
using testing::AttributeOf;
using testing::GoldenScreen;
using testing::LoadGoldenScreen;
using testing::PaneScreen;
using testing::PutText;
using testing::TmuxSession;
using WallTime = TmuxSession::WallClock::time_point;

const std::string kGoldenDir = std::string(KESTRELON_SOURCE_DIR) + "/tests/screen/golden/";
constexpr std::string_view kPrompt = "Press R To Repeat Or Any Other Key To Exit";
const std::uint8_t kOnRed = AttributeOf(15, 4);
const std::uint8_t kOnBlack = AttributeOf(15, 0);

// Generous: sanitizer builds start slowly and a busy machine delays everything.
constexpr auto kStartTimeout = 15s;
constexpr auto kRunTimeout = 25s;
constexpr auto kExitTimeout = 10s;

std::string Repeat(int count, std::string_view glyph) {
  std::string out;
  for (int i = 0; i < count; ++i) out += glyph;
  return out;
}

const std::string kEmptyBar = Repeat(41, "\u2591");

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Seconds since the epoch, as a double.
double Seconds(WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double FractionOfSecond(WallTime time) {
  const double seconds = Seconds(time);
  return seconds - std::floor(seconds);
}

// The start screen, and the final screen on a machine faster than 32 MHz.
GoldenScreen StartScreen() { return LoadGoldenScreen(kGoldenDir + "start_screen.txt"); }

GoldenScreen TooFastFinalScreen() {
  GoldenScreen golden = LoadGoldenScreen(kGoldenDir + "final_12mhz.txt");
  PutText(golden.cells, 13, 27, "Speed is Greater than 32MHz", kOnBlack);
  return golden;
}

// The start screen after the first sample: "Done %  33" and 14 cells of bar.
GoldenScreen AfterFirstSample() {
  GoldenScreen golden = StartScreen();
  PutText(golden.cells, 11, 44, " 33", kOnRed);
  PutText(golden.cells, 15, 20, std::string(14, '\xDB'), kOnRed);
  return golden;
}

// One run of the real program in a tmux pane of 25 x 80. A small shell script around it keeps
// the terminal's modes from before and after the run, the program's pid and its exit status,
// and then holds the pane open without writing to it, so the screen stays as the program
// left it.
class ProgramRun {
 public:
  // input: a file for the program's standard input; empty for the pane's terminal.
  static std::unique_ptr<ProgramRun> Start(const std::string& input = {}) {
    auto run = std::make_unique<ProgramRun>();
    char pattern[] = "/tmp/kestrelon-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return nullptr;
    }
    run->dir_ = pattern;
    const std::string& d = run->dir_;
    std::filesystem::create_directory(d + "/home");
    // The tests never touch a sound card: alsa-lib sends "default" to the null device.
    std::ofstream(d + "/home/.asoundrc") << "pcm.!default { type null }\n";
    std::string stdin_redirect;
    if (!input.empty()) stdin_redirect = " <'" + input + "'";
    // TSan sleeps a second at exit by default, which would hide how fast the program ends.
    std::ofstream(d + "/run.sh")
        << "cd '" << d << "'\n"
        << "stty -g >stty.before\n"
        << "export HOME=\"$PWD/home\"\n"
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
    options.watch_output = true;
    std::string error;
    run->session_ = TmuxSession::Start(options, &error);
    if (run->session_ == nullptr) {
      ADD_FAILURE() << "tmux: " << error;
      return nullptr;
    }
    return run;
  }

  ~ProgramRun() {
    session_.reset();  // ends the program, if it still runs, and the pane
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  TmuxSession& session() { return *session_; }

  // The program's exit status once it has ended and the script has read the modes again.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(dir_ + "/status")) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      session_->ReadOutputFor(5ms);
    }
    return std::stoi(ReadFile(dir_ + "/status"));
  }

  pid_t ProgramPid() {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!std::filesystem::exists(dir_ + "/pid")) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    return static_cast<pid_t>(std::stol(ReadFile(dir_ + "/pid")));
  }

  std::string ModesBefore() const { return ReadFile(dir_ + "/stty.before"); }
  std::string ModesAfter() const { return ReadFile(dir_ + "/stty.after"); }

  // The pane terminal's modes now, as `stty -g` gives them.
  std::string ModesNow() {
    const auto state = session_->State();
    if (!state) return "?";
    const std::string out = dir_ + "/stty.now";
    const std::string command = "stty -g -F '" + state->tty + "' >'" + out + "' 2>&1";
    if (std::system(command.c_str()) != 0) return "stty failed: " + ReadFile(out);
    return ReadFile(out);
  }

  // Waits for the start screen to be complete: its last element is the empty bar.
  bool WaitForStartScreen(std::size_t from = 0) {
    return session_->WaitForOutput(kEmptyBar, kStartTimeout, from).has_value() &&
           session_->WaitForText(kEmptyBar, 5s);
  }

  bool WaitForPrompt(std::size_t from = 0) {
    return session_->WaitForOutput(kPrompt, kRunTimeout, from).has_value() &&
           session_->WaitForText(kPrompt, 5s);
  }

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
  std::string dir_;
  std::unique_ptr<TmuxSession> session_;
};

// What row 11 says after "Done %", with the filled cells of the bar at that moment, and when
// the output that showed it arrived.
struct ProgressStep {
  int percent = 0;
  int bar_cells = 0;
  std::size_t offset = 0;  // in the watched output, just past the piece that showed it
  WallTime arrived;
};

// Replays the watched output through libvterm, escape sequence by escape sequence, and lists
// every change of the number after "Done %" in row 11 (columns 44 to 47).
std::vector<ProgressStep> ProgressSteps(const TmuxSession& session) {
  const std::string& output = session.output();
  testing::VtermScreen terminal;
  std::vector<ProgressStep> steps;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\x1b', start + 1);
    if (end == std::string::npos) end = output.size();
    terminal.Feed(std::string_view(output).substr(start, end - start));
    start = end;

    std::string label;
    for (int column = 37; column <= 43; ++column) {
      label += static_cast<char>(terminal.CellAt(11, column).character);
    }
    if (label != "Done % ") continue;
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
    step.arrived = session.ArrivalOf(end - 1).value_or(WallTime{});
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
    out << " [" << step.percent << "% " << step.bar_cells << " cells at ." << std::fixed
        << static_cast<int>(FractionOfSecond(step.arrived) * 1000) << "]";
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

// The counted seconds begin and end where the time text changes, at the clock's half-second;
// counted seconds alternate with uncounted ones. So the three samples show about one to two
// seconds after the start screen and then two seconds apart, each just after a half-second.
// The tolerance covers the trip through tmux on a busy machine and sanitizer builds; a fault
// that counted from whole seconds would show the steps just after .0 instead.
void ExpectAlignedSamples(const std::vector<ProgressStep>& steps, WallTime waiting_from) {
  constexpr double kLate = 0.35;  // seconds
  constexpr double kEarly = 0.01;
  ASSERT_GE(steps.size(), 4U) << Describe(steps);
  for (std::size_t i = 1; i <= 3; ++i) {
    const double fraction = FractionOfSecond(steps[i].arrived);
    EXPECT_GE(fraction, 0.5 - kEarly) << "sample " << i << Describe(steps);
    EXPECT_LE(fraction, 0.5 + kLate) << "sample " << i << Describe(steps);
  }
  const double first = Seconds(steps[1].arrived) - Seconds(waiting_from);
  EXPECT_GE(first, 1.0 - kEarly) << Describe(steps);
  EXPECT_LE(first, 2.0 + kLate) << Describe(steps);
  for (std::size_t i = 2; i <= 3; ++i) {
    const double gap = Seconds(steps[i].arrived) - Seconds(steps[i - 1].arrived);
    EXPECT_NEAR(gap, 2.0, kLate) << "between samples " << i - 1 << " and " << i << Describe(steps);
  }
  const double whole = Seconds(steps[3].arrived) - Seconds(waiting_from);
  EXPECT_GE(whole, 5.0 - kEarly) << Describe(steps);
  EXPECT_LE(whole, 6.0 + kLate) << Describe(steps);
}

TEST(KestrelonEndToEnd, OneRunFromTheStartScreenToAKeyAtThePrompt) {
  const auto run = ProgramRun::Start();
  ASSERT_NE(run, nullptr);
  TmuxSession& session = run->session();

  ASSERT_TRUE(run->WaitForStartScreen()) << session.output();
  const WallTime waiting_from = *session.ArrivalOf(session.output().find(kEmptyBar));
  EXPECT_TRUE(run->Shows(StartScreen())) << "the start screen";
  EXPECT_FALSE(run->CursorVisible()) << "the cursor is hidden while the program runs";
  const std::string modes_during = run->ModesNow();

  ASSERT_TRUE(run->WaitForPrompt());
  const std::vector<ProgressStep> steps = ProgressSteps(session);
  ExpectOneMeasurement(steps);
  ExpectAlignedSamples(steps, waiting_from);
  const GoldenScreen final_screen = TooFastFinalScreen();
  EXPECT_TRUE(run->Shows(final_screen)) << "the final screen";

  ASSERT_TRUE(session.SendKeys({"Escape"}));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_TRUE(run->Shows(final_screen)) << "the screen keeps its content";
  EXPECT_TRUE(run->CursorVisible()) << "the cursor shows again";
  EXPECT_NE(modes_during, run->ModesBefore()) << "the program had the terminal in raw mode";
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore()) << "the terminal's modes are given back";
}

TEST(KestrelonEndToEnd, RAndLowerCaseRRestartTheSameRun) {
  const auto run = ProgramRun::Start();
  ASSERT_NE(run, nullptr);
  TmuxSession& session = run->session();
  const GoldenScreen final_screen = TooFastFinalScreen();

  ASSERT_TRUE(run->WaitForPrompt());
  const std::size_t first_end = session.output().size();
  ASSERT_TRUE(session.SendText("r"));
  ASSERT_TRUE(run->WaitForStartScreen(first_end)) << "lower-case r restarts";
  EXPECT_TRUE(run->Shows(StartScreen())) << "the second start screen";
  ASSERT_TRUE(run->WaitForPrompt(first_end));
  EXPECT_TRUE(run->Shows(final_screen)) << "the second final screen";

  const std::size_t second_end = session.output().size();
  ASSERT_TRUE(session.SendText("R"));
  ASSERT_TRUE(run->WaitForStartScreen(second_end)) << "upper-case R restarts";
  EXPECT_TRUE(run->Shows(StartScreen())) << "the third start screen";

  const std::vector<ProgressStep> steps = ProgressSteps(session);
  {
    SCOPED_TRACE("first run");
    ExpectOneMeasurement(StepsBetween(steps, 0, first_end));
  }
  {
    SCOPED_TRACE("second run");
    ExpectOneMeasurement(StepsBetween(steps, first_end, second_end));
  }

  ASSERT_TRUE(session.SendKeys({"C-c"}));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
}

TEST(KestrelonEndToEnd, CtrlCDuringTheMeasurementEndsAtOnceAndKeepsTheScreen) {
  const auto run = ProgramRun::Start();
  ASSERT_NE(run, nullptr);
  TmuxSession& session = run->session();

  ASSERT_TRUE(session.WaitForOutput(" 33", kStartTimeout + 5s).has_value());
  ASSERT_TRUE(session.WaitForText("Done %  33", 5s));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.SendKeys({"C-c"}));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  const auto took = std::chrono::steady_clock::now() - pressed;
  // The next sample would show two seconds later; the program ends long before.
  EXPECT_LT(took, 1s) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(run->Shows(AfterFirstSample())) << "the screen keeps what it showed";
  EXPECT_TRUE(run->CursorVisible());
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
}

TEST(KestrelonEndToEnd, EmptyRedirectedInputEndsAtTheFirstKeyRead) {
  char pattern[] = "/tmp/kestrelon-empty-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string empty = pattern;
  {
    const auto run = ProgramRun::Start(empty);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->WaitExit(kStartTimeout), std::optional<int>(0));
    EXPECT_TRUE(run->Shows(StartScreen())) << "the start screen is drawn, nothing after it";
    EXPECT_TRUE(run->CursorVisible());
    EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
  }
  std::remove(empty.c_str());
}

class KestrelonTerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(KestrelonTerminationSignal, RestoresTheTerminal) {
  const auto run = ProgramRun::Start();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitForStartScreen());
  ASSERT_FALSE(run->CursorVisible());
  ASSERT_NE(run->ModesNow(), run->ModesBefore()) << "the program had the terminal in raw mode";

  const pid_t pid = run->ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_EQ(run->ModesAfter(), run->ModesBefore());
  EXPECT_TRUE(run->CursorVisible());
  EXPECT_TRUE(run->Shows(StartScreen())) << "the screen keeps its content";
}

INSTANTIATE_TEST_SUITE_P(Signals, KestrelonTerminationSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(param_info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

}  // namespace
}  // namespace kestrelon::program
