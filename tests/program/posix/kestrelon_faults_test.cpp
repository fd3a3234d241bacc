// Faults from outside, each against the real program in a pseudo-terminal of its own: the
// terminal closing or taking no output, signals, resize storms, key floods, and a sound device
// that is missing, fails or blocks.
//
// Every run gets a private HOME whose .asoundrc chooses the sound device, so that no test
// touches a real sound card. The measurement takes its five to six clock seconds in every
// run; the waits below are generous because sanitizer builds and busy machines are slow.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "sound/guarded_device.h"
#include "support/golden_screen.h"
#include "support/posix/pty_process.h"
#include "support/sanitized.h"
#include "support/vterm_screen.h"

extern char** environ;

namespace kestrelon::program {
namespace {

using namespace std::chrono_literals;
using testing::PtyProcess;
using testing::VtermScreen;
using Clock = std::chrono::steady_clock;

using testing::kSanitized;

// For the program to reach a point of its run: the measurement alone takes up to 6.5 s.
constexpr auto kReach = kSanitized ? 60s : 30s;
// For the program to end once a way out has been taken.
constexpr auto kEndWithin = kSanitized ? 3s : 1s;

constexpr std::string_view kNullSound = "pcm.!default { type null }\n";
constexpr std::string_view kKittyQuery = "\x1b[?u\x1b[c";
constexpr std::string_view kKittyPush = "\x1b[>1u";
constexpr std::string_view kKittyPop = "\x1b[<u";

// Markers in the program's output. The renderer sends changed cells only, so a marker is a
// run of cells that always changes together.
constexpr std::string_view kFirstFrame = "\x1b[?25l";  // the first frame hides the cursor
constexpr std::string_view kWaitPanelMark = "Done";
constexpr std::string_view kFirstStepMark = " 33";
// " 33 " to " 66 " changes columns 45 and 46 only, so the second step is the run sent there.
constexpr std::string_view kSecondStepMark = "\x1b[11;45H";
constexpr std::string_view kCompleteMark = "100";  // shown just before tune 1 starts
constexpr std::string_view kTooFastMark = "Greater";
constexpr std::string_view kPromptMark = "Press R To Repeat Or Any Other Key To Exit";

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// Once the program has drawn (hidden the cursor), the restore comes last: after the cursor is
// shown again only the kitty flags' pop and a stop's move to the last row belong to it; what
// follows them came on standard error meanwhile. Null when there is no restore after the last
// frame; empty when nothing was drawn.
std::optional<std::string_view> AfterTheRestore(std::string_view out) {
  const std::size_t hidden = out.rfind("\x1b[?25l");
  if (hidden == std::string_view::npos) return std::string_view();
  const std::size_t shown = out.rfind("\x1b[?25h");
  if (shown == std::string_view::npos || shown < hidden) return std::nullopt;
  std::string_view tail = out.substr(shown + 6);
  if (tail.starts_with(kKittyPop)) tail.remove_prefix(kKittyPop.size());
  if (tail.starts_with("\x1b[")) {
    const std::size_t digits_end = tail.find_first_not_of("0123456789", 2);
    if (digits_end != std::string_view::npos && digits_end > 2 &&
        tail.substr(digits_end).starts_with(";1H")) {
      tail.remove_prefix(digits_end + 3);
    }
  }
  return tail;
}

// Nothing after the restore but, on lines of their own, what came on standard error (plain
// text, no sequence).
::testing::AssertionResult NothingAfterTheRestore(std::string_view out) {
  const std::optional<std::string_view> tail = AfterTheRestore(out);
  if (!tail) return ::testing::AssertionFailure() << "no restore after the last frame";
  if (tail->empty() || (tail->starts_with("\r\n") && tail->find('\x1b') == std::string::npos)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "written after the restore: " << PtyProcess::Printable(*tail);
}

// The renderer places every run of cells and never sends a line break, so one before the
// restore is someone else's text on the picture (or a scroll of it).
::testing::AssertionResult NoLineOnThePicture(std::string_view out) {
  const std::size_t shown = out.rfind("\x1b[?25h");
  const std::string_view picture = out.substr(0, shown);
  const std::size_t line = picture.find_first_of("\r\n");
  if (line == std::string_view::npos) return ::testing::AssertionSuccess();
  const std::size_t from = line > 80 ? line - 80 : 0;
  return ::testing::AssertionFailure()
         << "a line on the picture: " << PtyProcess::Printable(picture.substr(from, 160));
}

// True once no process of the program's session is left (the harness makes it a session and
// process group leader).
bool NothingLeftBehind(pid_t pid) { return kill(-pid, 0) != 0 && errno == ESRCH; }

// One run of the real program with a private HOME.
class ProgramRun {
 public:
  struct Setup {
    std::string asoundrc = std::string(kNullSound);
    bool kitty = false;        // answer the keyboard query as a kitty-protocol terminal does
    bool plain_crash = false;  // sanitizers hand crash signals on instead of reporting them
    // A FIFO in HOME, named in asoundrc as @FIFO@; held: the test keeps it open, never reads
    // and shrinks its buffer to one page, so that writes to it soon block.
    enum class Fifo { kNone, kUnopened, kHeld } fifo = Fifo::kNone;
    bool job_control = false;    // as a shell's job, where a stop takes effect
    bool in_background = false;  // that job started with &
    int rows = 25;
    int columns = 80;
    PtyProcess::Stdin stdin_kind = PtyProcess::Stdin::kPty;
    int cpu_seconds = 0;            // a soft limit on the CPU time, as ulimit -S -t sets it
    const char* ignored = nullptr;  // a signal the program starts with ignored, as trap "" sets it
    const char* ulimit = nullptr;   // ulimit's options for the program, "-n 5"
    std::vector<std::string> env = {};  // "NAME=value" for the program
  };

  explicit ProgramRun(const Setup& setup) : setup_(setup) {
    char pattern[] = "/tmp/kestrelon-faults-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    home_ = pattern;
    std::string asoundrc = setup.asoundrc;
    if (setup.fifo != Setup::Fifo::kNone) {
      const std::string fifo = (home_ / "sound.fifo").string();
      if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << fifo;
        return;
      }
      asoundrc.replace(asoundrc.find("@FIFO@"), 6, fifo);
      if (setup.fifo == Setup::Fifo::kHeld) {
        fifo_fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifo_fd_ < 0) {
          ADD_FAILURE() << "open " << fifo;
          return;
        }
        fcntl(fifo_fd_, F_SETPIPE_SZ, 4096);
      }
    }
    std::ofstream(home_ / ".asoundrc") << asoundrc;

    // Under ThreadSanitizer _exit waits a second while the other threads run on, which a
    // plain build never does; crash signals go to the program's own handler, not a report.
    const std::string crash_options = setup.plain_crash ? ":handle_segv=0:handle_sigbus=0" : "";
    PtyProcess::Options options = testing::IsolatedProgramOptions(
        KESTRELON_BINARY, home_.string(), crash_options, ":atexit_sleep_ms=0" + crash_options);
    options.argv.insert(options.argv.end() - 1, setup.env.begin(), setup.env.end());
    options.job_control = setup.job_control;
    options.in_background = setup.in_background;
    options.rows = setup.rows;
    options.columns = setup.columns;
    options.stdin_kind = setup.stdin_kind;
    if (setup.cpu_seconds > 0) {
      options.argv.insert(
          options.argv.begin(),
          {"/bin/sh", "-c", "ulimit -S -t " + std::to_string(setup.cpu_seconds) + " && exec \"$@\"",
           "sh"});
    }
    if (setup.ulimit != nullptr) {
      options.argv.insert(
          options.argv.begin(),
          {"/bin/sh", "-c", std::string("ulimit ") + setup.ulimit + " && exec \"$@\"", "sh"});
    }
    if (setup.ignored != nullptr) {
      options.argv.insert(
          options.argv.begin(),
          {"/bin/sh", "-c", std::string("trap '' ") + setup.ignored + " && exec \"$@\"", "sh"});
    }
    std::string error;
    process_ = PtyProcess::Spawn(options, &error);
    if (!process_) {
      ADD_FAILURE() << "cannot start the program: " << error;
      return;
    }
    if (setup.kitty) {
      EXPECT_TRUE(process_->WaitForOutput(kKittyQuery, kReach)) << "no keyboard query";
      process_->Write("\x1b[?0u\x1b[?62;c");
      EXPECT_TRUE(process_->WaitForOutput(kKittyPush, kReach)) << "no kitty flags pushed";
    }
  }

  ~ProgramRun() {
    process_.reset();
    if (fifo_fd_ >= 0) close(fifo_fd_);
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return process_ != nullptr; }
  PtyProcess& p() { return *process_; }
  const std::string& output() const { return process_->output(); }

  // Waits for text in the output after position from; returns where it ends, npos on timeout.
  std::size_t Reach(std::string_view text, std::size_t from = 0,
                    std::chrono::milliseconds within = kReach) {
    if (!process_->WaitForOutput(text, within, from)) {
      ADD_FAILURE() << "never showed \"" << text << "\"; " << Describe();
      return std::string::npos;
    }
    return output().find(text, from) + text.size();
  }

  // The end of the program within the wait, or a failure.
  PtyProcess::Status Ended(std::chrono::milliseconds within) {
    const auto status = process_->WaitExit(within);
    if (!status) {
      ADD_FAILURE() << "still running after " << within.count() << " ms; " << Describe();
      return {};
    }
    return *status;
  }

  // The terminal as the program left it: modes, cursor and keyboard flags as before the run,
  // nothing written after the restore, and what the shell writes next shows as it means it: in
  // the default pen, wrapping at the right edge.
  void ExpectTerminalRestored() {
    EXPECT_EQ(PtyProcess::TermiosText(process_->Termios()),
              PtyProcess::TermiosText(process_->initial_termios()));
    EXPECT_TRUE(NothingAfterTheRestore(output()));
    VtermScreen terminal(setup_.rows, setup_.columns);
    terminal.Feed(output());
    EXPECT_TRUE(terminal.cursor_visible()) << "cursor left hidden";
    const int last = setup_.columns;
    terminal.Feed("\x1b[1;" + std::to_string(last) + "Hab");
    const VtermScreen::CellView edge = terminal.CellAt(1, last);
    EXPECT_EQ(edge.character, U'a');
    EXPECT_EQ(terminal.CellAt(2, 1).character, U'b') << "autowrap left off";
    EXPECT_TRUE(edge.foreground == VtermScreen::kDefaultColor &&
                edge.background == VtermScreen::kDefaultColor && !edge.blink && !edge.bold &&
                !edge.reverse)
        << "pen left at " << edge.foreground << " on " << edge.background;
    if (setup_.kitty) {
      const std::size_t pushed = output().rfind(kKittyPush);
      EXPECT_NE(output().find(kKittyPop, pushed), std::string::npos) << "kitty flags not popped";
    }
  }

  // The screen a terminal shows after all the output so far, at 25 x 80.
  ::testing::AssertionResult Shows(const screen::CellGrid& expected) const {
    VtermScreen terminal;
    terminal.Feed(output());
    return terminal.ShowsCells(expected);
  }

  std::string Describe() const {
    std::string s = process_->running() ? "running" : "ended";
    s += "; output ends with ";
    const std::string& out = output();
    return s + PtyProcess::Printable(out.substr(out.size() > 300 ? out.size() - 300 : 0));
  }

 private:
  Setup setup_;
  std::filesystem::path home_;
  int fifo_fd_ = -1;
  std::unique_ptr<PtyProcess> process_;
};

// ---------------------------------------------------------------------------------------
// Ways out from outside.

enum class Phase {
  kDrawing,    // the start screen and its opening window are being drawn
  kMeasuring,  // early in the second count
  kTune,       // tune 1 plays, before the result window
  kPrompt,     // the prompt stands and the program waits for a key
};

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kDrawing:
      return "Drawing";
    case Phase::kMeasuring:
      return "Measuring";
    case Phase::kTune:
      return "Tune";
    case Phase::kPrompt:
      return "Prompt";
  }
  return "?";
}

// Runs until the phase; returns the output position where it began.
std::size_t ReachPhase(ProgramRun& run, Phase phase) {
  switch (phase) {
    case Phase::kDrawing:
      return run.Reach(kFirstFrame);
    case Phase::kMeasuring: {
      // The first step shows at a change of second; an uncounted second follows.
      const std::size_t at = run.Reach(kFirstStepMark);
      run.p().ReadFor(1200ms);
      return at;
    }
    case Phase::kTune:
      return run.Reach(kCompleteMark);
    case Phase::kPrompt: {
      const std::size_t at = run.Reach(kPromptMark);
      run.p().ReadFor(300ms);  // the tune's last notes
      return at;
    }
  }
  return 0;
}

void PrintTo(Phase phase, std::ostream* os) { *os << PhaseName(phase); }

std::string PhaseTestName(const ::testing::TestParamInfo<Phase>& param) {
  return PhaseName(param.param);
}

class TerminalClosesTest : public ::testing::TestWithParam<Phase> {};

TEST_P(TerminalClosesTest, ProgramEndsAtOnceAndLeavesNothingBehind) {
  ProgramRun run({});
  ASSERT_TRUE(run.started());
  ReachPhase(run, GetParam());
  ASSERT_TRUE(run.p().running()) << run.Describe();
  const pid_t pid = run.p().pid();
  run.p().Hangup();
  const PtyProcess::Status status = run.Ended(kEndWithin);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_TRUE(NothingLeftBehind(pid));
}

INSTANTIATE_TEST_SUITE_P(Phases, TerminalClosesTest,
                         ::testing::Values(Phase::kMeasuring, Phase::kTune, Phase::kPrompt),
                         PhaseTestName);

struct SignalCase {
  int sig;
  Phase phase;
};

std::string SignalTestName(const ::testing::TestParamInfo<SignalCase>& param) {
  const int sig = param.param.sig;
  return std::string(sig == SIGTERM  ? "Term"
                     : sig == SIGINT ? "Int"
                                     : "Segv") +
         PhaseName(param.param.phase);
}

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << strsignal(c.sig) << " while " << PhaseName(c.phase);
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// SIGTERM ends at once; SIGINT is a break-key press, acted on at the next poll; a crash
// signal kills. The terminal is put back on every one of these ways.
TEST_P(SignalTest, EndsAsTheSignalSaysAndRestoresTheTerminal) {
  const SignalCase c = GetParam();
  const bool crash = c.sig == SIGSEGV;
  // Answering the keyboard query first would let the start screen finish before the signal.
  ProgramRun run({.kitty = c.phase != Phase::kDrawing, .plain_crash = crash});
  ASSERT_TRUE(run.started());
  ReachPhase(run, c.phase);
  ASSERT_TRUE(run.p().running()) << run.Describe();
  const std::size_t signalled_at = run.output().size();
  const pid_t pid = run.p().pid();
  ASSERT_TRUE(run.p().Signal(c.sig));

  // A break-key press during a tune waits for the tune's call to return (about 250 ms).
  const PtyProcess::Status status = run.Ended(kEndWithin + 500ms);
  if (crash) {
    EXPECT_EQ(status.signal, c.sig) << status.Describe();
  } else {
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }
  EXPECT_TRUE(NothingLeftBehind(pid));
  run.ExpectTerminalRestored();
  // Nothing of the next step is drawn: a break-key press is acted on at the next poll, during
  // a tune as soon as the tune's call returns.
  const std::string_view next = c.phase == Phase::kMeasuring ? kSecondStepMark
                                : c.phase == Phase::kTune    ? kTooFastMark
                                                             : "";
  if (!next.empty()) {
    EXPECT_EQ(run.output().find(next, signalled_at), std::string::npos) << run.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{SIGTERM, Phase::kDrawing}, SignalCase{SIGTERM, Phase::kMeasuring},
                      SignalCase{SIGTERM, Phase::kTune}, SignalCase{SIGINT, Phase::kDrawing},
                      SignalCase{SIGINT, Phase::kMeasuring}, SignalCase{SIGINT, Phase::kTune},
                      SignalCase{SIGSEGV, Phase::kDrawing}, SignalCase{SIGSEGV, Phase::kMeasuring},
                      SignalCase{SIGSEGV, Phase::kTune}),
    SignalTestName);

// An ending signal while the first screen is drawn, at moments from its first frame on: the
// frame stops where the restore begins, and nothing of it comes after.
struct DrawingEndCase {
  const char* name;
  int sig;
  int after_ms;  // from the first frame's arrival
};

void PrintTo(const DrawingEndCase& c, std::ostream* os) { *os << c.name; }

class FirstDrawingEndTest : public ::testing::TestWithParam<DrawingEndCase> {};

TEST_P(FirstDrawingEndTest, NothingIsDrawnAfterTheRestore) {
  const DrawingEndCase c = GetParam();
  // The moment a frame is cut varies from run to run: a few runs of each.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ProgramRun run({});
    ASSERT_TRUE(run.started());
    run.Reach(kFirstFrame);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
    ASSERT_TRUE(run.p().Signal(c.sig));
    const PtyProcess::Status status = run.Ended(kEndWithin);
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    run.ExpectTerminalRestored();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FirstDrawingEndTest,
    ::testing::Values(DrawingEndCase{"Term0", SIGTERM, 0}, DrawingEndCase{"Term1", SIGTERM, 1},
                      DrawingEndCase{"Term2", SIGTERM, 2}, DrawingEndCase{"Term4", SIGTERM, 4},
                      DrawingEndCase{"Term7", SIGTERM, 7}, DrawingEndCase{"Term10", SIGTERM, 10},
                      DrawingEndCase{"Term15", SIGTERM, 15}, DrawingEndCase{"Hup3", SIGHUP, 3},
                      DrawingEndCase{"Hup8", SIGHUP, 8}, DrawingEndCase{"Int0", SIGINT, 0},
                      DrawingEndCase{"Int5", SIGINT, 5}),
    [](const ::testing::TestParamInfo<DrawingEndCase>& param) {
      return std::string(param.param.name);
    });

// Started with an ending signal ignored (nohup, a script's background job), the program leaves it
// ignored: it runs on to the prompt, where a key ends it as always.
TEST(IgnoredSignalTest, AnEndingSignalIgnoredAtStartStaysIgnored) {
  for (const auto& [name, sig] : {std::pair{"HUP", SIGHUP}, std::pair{"TERM", SIGTERM}}) {
    SCOPED_TRACE(name);
    ProgramRun run({.kitty = true, .ignored = name});
    ASSERT_TRUE(run.started());
    ReachPhase(run, Phase::kMeasuring);
    ASSERT_TRUE(run.p().Signal(sig));
    run.Reach(kPromptMark);
    ASSERT_TRUE(run.p().running()) << run.Describe();
    ASSERT_TRUE(run.p().Write("q"));
    const PtyProcess::Status status = run.Ended(kReach);
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    run.ExpectTerminalRestored();
  }
}

// A terminal that takes no more output (its side stops reading, as under flow control) leaves
// the program blocked in a write; SIGTERM still ends it and gives the modes back.
TEST(BlockedOutputTest, SigtermEndsAProgramBlockedOnATerminalThatTakesNoOutput) {
  ProgramRun run({});
  ASSERT_TRUE(run.started());
  run.Reach(kWaitPanelMark);
  // Every resize asks for a repaint of the whole screen, far more than the terminal holds.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(run.p().Resize(i % 2 == 0 ? 30 : 25, i % 2 == 0 ? 100 : 80));
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(run.p().running());
  const pid_t pid = run.p().pid();
  ASSERT_TRUE(run.p().Signal(SIGTERM));
  // Its end, without reading a byte meanwhile: a zombie until reaped.
  const auto deadline = Clock::now() + kEndWithin + 1s;
  while (PtyProcess::ProcessState(pid) != 'Z' && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(PtyProcess::ProcessState(pid), 'Z') << "still running with its output blocked";
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_TRUE(NothingLeftBehind(pid));
  EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()),
            PtyProcess::TermiosText(run.p().initial_termios()));
}

// A terminal whose output is suspended while the screen is drawn (flow control): the break key
// and an ending signal still end the program within half a second, and its modes come back at
// once; what could not be written is dropped.
struct FrozenCase {
  const char* name;
  int sig;  // 0: Ctrl+C typed
};

void PrintTo(const FrozenCase& c, std::ostream* os) { *os << c.name; }

class FrozenOutputTest : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenOutputTest, EndsAtOnceWhateverTheOutputDoes) {
  const FrozenCase c = GetParam();
  ProgramRun run({});
  ASSERT_TRUE(run.started());
  run.Reach("terminate");  // the title stands: the break key is armed, the window is drawn next
  ASSERT_TRUE(run.p().SuspendOutput(true));
  run.p().ReadFor(300ms);  // the program's next write waits
  ASSERT_TRUE(run.p().running()) << run.Describe();
  const pid_t pid = run.p().pid();
  const auto asked = Clock::now();
  ASSERT_TRUE(c.sig == 0 ? run.p().Write("\x03") : run.p().Signal(c.sig));
  // Its end, with the output still suspended: a zombie until reaped.
  while (PtyProcess::ProcessState(pid) != 'Z' && Clock::now() < asked + kEndWithin) {
    std::this_thread::sleep_for(5ms);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_EQ(PtyProcess::ProcessState(pid), 'Z') << "still running with its output suspended";
  EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()),
            PtyProcess::TermiosText(run.p().initial_termios()));
  ASSERT_TRUE(run.p().SuspendOutput(false));
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_LE(took, kSanitized ? 2000ms : 700ms);
}

INSTANTIATE_TEST_SUITE_P(Ends, FrozenOutputTest,
                         ::testing::Values(FrozenCase{"CtrlC", 0}, FrozenCase{"Term", SIGTERM},
                                           FrozenCase{"Int", SIGINT}),
                         [](const ::testing::TestParamInfo<FrozenCase>& param) {
                           return std::string(param.param.name);
                         });

// A terminal that takes no output while the program has a repaint to send: after a resize, a
// continue, or an 8-bit terminal's answer to the encoding probe. The repaint waits for the
// writer alone, so the break key and SIGINT still end the program, and SIGTSTP still stops it,
// within half a second, during the measurement and at the prompt.
enum class Repaint { kResize, kContinue, kEightBitAnswer };
enum class Asked { kCtrlC, kSigint, kSigtstp };
using StalledRepaintCase = std::tuple<Phase, Repaint, Asked>;

class StalledRepaintTest : public ::testing::TestWithParam<StalledRepaintCase> {};

TEST_P(StalledRepaintTest, EndsOrStopsWithinHalfASecond) {
  const auto [phase, repaint, asked] = GetParam();
  ProgramRun run({.job_control = true});  // where a SIGTSTP stops the program
  ASSERT_TRUE(run.started());
  ReachPhase(run, phase);
  const pid_t pid = run.p().pid();
  ASSERT_TRUE(run.p().SuspendOutput(true));
  run.p().ReadFor(300ms);  // while measuring, the next frame waits on the output
  switch (repaint) {
    case Repaint::kResize:
      ASSERT_TRUE(run.p().Resize(30, 100));
      break;
    case Repaint::kContinue: {
      ASSERT_TRUE(run.p().Signal(SIGSTOP));
      const auto deadline = Clock::now() + kEndWithin;
      while (PtyProcess::ProcessState(pid) != 'T' && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
      ASSERT_TRUE(run.p().Signal(SIGCONT));
      break;
    }
    case Repaint::kEightBitAnswer:
      ASSERT_TRUE(run.p().Write("\x1b[2;3R"));  // the probe's two bytes took two columns
      break;
  }
  run.p().ReadFor(300ms);  // the repaint waits on the output
  ASSERT_TRUE(run.p().running()) << run.Describe();
  ASSERT_NE(PtyProcess::ProcessState(pid), 'T');

  const auto asked_at = Clock::now();
  switch (asked) {
    case Asked::kCtrlC:
      ASSERT_TRUE(run.p().Write("\x03"));
      break;
    case Asked::kSigint:
      ASSERT_TRUE(run.p().Signal(SIGINT));
      break;
    case Asked::kSigtstp:
      ASSERT_TRUE(run.p().Signal(SIGTSTP));
      break;
  }
  // Ended (a zombie, being reaped or reaped by its session leader) or stopped, the output still
  // suspended.
  const auto done = [&, asked = asked] {
    const char state = PtyProcess::ProcessState(pid);
    return asked == Asked::kSigtstp ? state == 'T' : PtyProcess::HasEnded(state);
  };
  while (!done() && Clock::now() < asked_at + kEndWithin) std::this_thread::sleep_for(2ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked_at);
  EXPECT_TRUE(done()) << "state " << PtyProcess::ProcessState(pid) << "; " << run.Describe();
  EXPECT_LE(took, kSanitized ? 2000ms : 700ms);
  EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()),
            PtyProcess::TermiosText(run.p().initial_termios()));
  ASSERT_TRUE(run.p().SuspendOutput(false));
  if (asked == Asked::kSigtstp) {
    // Continued, it draws everything anew and goes on to its normal end.
    const std::size_t continued_at = run.output().size();
    ASSERT_TRUE(run.p().Signal(SIGCONT));
    // In an 8-bit repertoire the prompt's first cell comes in a character set of its own.
    run.Reach(kPromptMark.substr(1), continued_at);
    ASSERT_TRUE(run.p().Write("q"));
  }
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  if (asked == Asked::kSigtstp) run.ExpectTerminalRestored();
}

std::string StalledRepaintName(const ::testing::TestParamInfo<StalledRepaintCase>& param) {
  constexpr const char* kRepaint[] = {"Resize", "Continue", "EightBitAnswer"};
  constexpr const char* kAsked[] = {"CtrlC", "Sigint", "Sigtstp"};
  const auto [phase, repaint, asked] = param.param;
  return std::string(PhaseName(phase)) + kRepaint[static_cast<int>(repaint)] + "Then" +
         kAsked[static_cast<int>(asked)];
}

INSTANTIATE_TEST_SUITE_P(Ways, StalledRepaintTest,
                         ::testing::Combine(::testing::Values(Phase::kMeasuring, Phase::kPrompt),
                                            ::testing::Values(Repaint::kResize, Repaint::kContinue,
                                                              Repaint::kEightBitAnswer),
                                            ::testing::Values(Asked::kCtrlC, Asked::kSigint,
                                                              Asked::kSigtstp)),
                         StalledRepaintName);

// Started under tight limits: either the program runs as always (every thread has a stack of
// its own size, whatever the stack limit), or it cannot start, says so in one line and ends
// with status 1, the terminal untouched.
struct LimitCase {
  const char* name;
  const char* limit;  // ulimit's options
  const char* fails;  // what the line names; null: the program runs to its prompt
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TightLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TightLimitTest, RunsOrSaysWhatItCouldNotGet) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory and stacks do not fit these limits";
  const LimitCase c = GetParam();
  ProgramRun run({.ulimit = c.limit});
  ASSERT_TRUE(run.started());
  if (c.fails != nullptr) {
    const PtyProcess::Status status = run.Ended(kReach);
    EXPECT_TRUE(status.exited && status.code == 1) << status.Describe();
    run.p().ReadFor(100ms);
    EXPECT_EQ(run.output(), std::string("kestrelon: cannot start: ") + c.fails + "\r\n")
        << run.Describe();
    EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()),
              PtyProcess::TermiosText(run.p().initial_termios()));
    return;
  }
  run.Reach(kPromptMark);
  run.p().ReadFor(300ms);
  EXPECT_TRUE(run.Shows(testing::TooFastFinalScreen().cells));
  ASSERT_TRUE(run.p().Write("q"));
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TightLimitTest,
    ::testing::Values(LimitCase{"FiveDescriptors", "-n 5", "a pipe: Too many open files"},
                      LimitCase{"EightMegabytes", "-v 8000",
                                "a thread: Resource temporarily unavailable"},
                      LimitCase{"ThirtyMegabytes", "-v 30000", nullptr},
                      LimitCase{"StackOf28K", "-s 28", nullptr}),
    [](const ::testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.name); });

// Every other signal whose default action ends the process restores the terminal first, then
// ends the process by that signal. SIGXCPU comes as a CPU-time limit does, during the
// measurement, which spins.
struct FatalCase {
  const char* name;
  int sig;
  int cpu_seconds;  // 0: sent from outside during the measurement
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalSignalTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignalTest, RestoresTheTerminalThenDiesByTheSignal) {
  const FatalCase c = GetParam();
  ProgramRun run({.kitty = true, .cpu_seconds = c.cpu_seconds});
  ASSERT_TRUE(run.started());
  const pid_t pid = run.p().pid();
  if (c.cpu_seconds == 0) {
    ReachPhase(run, Phase::kMeasuring);
    ASSERT_TRUE(run.p().running()) << run.Describe();
    ASSERT_TRUE(run.p().Signal(c.sig));
  } else {
    run.Reach(kWaitPanelMark);
  }
  const PtyProcess::Status status = run.Ended(c.cpu_seconds == 0 ? kEndWithin : kReach);
  EXPECT_EQ(status.signal, c.sig) << status.Describe();
  EXPECT_EQ(run.output().find(kPromptMark), std::string::npos) << "not during the measurement";
  EXPECT_TRUE(NothingLeftBehind(pid));
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignalTest,
    ::testing::Values(FatalCase{"CpuLimit", SIGXCPU, 1}, FatalCase{"Usr1", SIGUSR1, 0},
                      FatalCase{"Alrm", SIGALRM, 0}, FatalCase{"RealTime", SIGRTMIN + 1, 0}),
    [](const ::testing::TestParamInfo<FatalCase>& param) { return std::string(param.param.name); });

// A signal whose handler lands on the thread that runs the final restore, inside it: the output
// is suspended during a SIGTERM's restore, SIGUSR1 comes meanwhile, then the output flows
// again. The restore is not left half-done: the modes, the cursor and the pen come back.
TEST(SignalInsideTheRestoreTest, TheRestoreRunsToItsEnd) {
  ProgramRun run({.kitty = true});
  ASSERT_TRUE(run.started());
  ReachPhase(run, Phase::kMeasuring);
  ASSERT_TRUE(run.p().running()) << run.Describe();
  ASSERT_TRUE(run.p().SuspendOutput(true));
  ASSERT_TRUE(run.p().Signal(SIGTERM));
  // The restore waits for the output (at most its patience, 250 ms): the signals land in it.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(run.p().Signal(SIGUSR1));
  }
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(run.p().SuspendOutput(false));
  const PtyProcess::Status status = run.Ended(kEndWithin);
  // The end is the SIGTERM's, or, where SIGUSR1 came before the restore began, SIGUSR1's.
  EXPECT_TRUE((status.exited && status.code == 0) || status.signal == SIGUSR1) << status.Describe();
  run.ExpectTerminalRestored();
  VtermScreen terminal;
  terminal.Feed(run.output());
  EXPECT_EQ(terminal.cursor_row(), 25);
  EXPECT_EQ(terminal.cursor_column(), 1);
}

// A crash on one thread (SIGSEGV, which goes to the main thread) and SIGTERM on the reader at
// once, in both orders, and the crash inside the SIGTERM's restore (held by a suspended output):
// whichever comes first, the process ends by the crash's signal, the terminal restored.
TEST(CrashWithSigtermTest, TheEndIsTheCrashs) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ProgramRun run({.plain_crash = true});
    ASSERT_TRUE(run.started());
    ReachPhase(run, Phase::kDrawing);
    run.p().ReadFor(100ms);
    ASSERT_TRUE(run.p().running()) << run.Describe();
    const bool inside = round % 3 == 2;
    const int first = round % 3 == 0 || inside ? SIGTERM : SIGSEGV;
    if (inside) {
      ASSERT_TRUE(run.p().SuspendOutput(true));
    }
    ASSERT_TRUE(run.p().Signal(first));
    if (inside) {
      std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(run.p().Signal(first == SIGTERM ? SIGSEGV : SIGTERM));
    if (inside) {
      std::this_thread::sleep_for(40ms);
      ASSERT_TRUE(run.p().SuspendOutput(false));
    }
    const PtyProcess::Status status = run.Ended(kEndWithin + 3s);
    if (testing::kThreadSanitized && first == SIGTERM && !inside) {
      // There the crash sent just after SIGTERM may come only after the end.
      EXPECT_TRUE(status.signal == SIGSEGV || (status.exited && status.code == 0))
          << status.Describe();
    } else {
      EXPECT_EQ(status.signal, SIGSEGV) << status.Describe();
    }
    EXPECT_EQ(PtyProcess::TermiosText(run.p().Termios()),
              PtyProcess::TermiosText(run.p().initial_termios()));
    VtermScreen terminal;
    terminal.Feed(run.output());
    EXPECT_TRUE(terminal.cursor_visible());
  }
}

// ---------------------------------------------------------------------------------------
// Where the cursor and the shell's next prompt land after each way out.

enum class Way { kCtrlC, kSignal, kKey, kInputEnds };

struct LeaveCase {
  const char* name;
  Way way;
  int sig;
  Phase phase;
  int rows = 25;
  PtyProcess::Stdin stdin_kind = PtyProcess::Stdin::kPty;
  // Where the cursor is left; column 0: after the prompt's text.
  int row = 25;
  int column = 1;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeaveCursorTest : public ::testing::TestWithParam<LeaveCase> {};

// Before the prompt every way out leaves the cursor at the start of the picture's last row (the
// last row the terminal shows, where it has fewer), where the shell's next prompt then comes;
// everything above it stays as the picture showed it. At the prompt the cursor stays after it.
TEST_P(LeaveCursorTest, TheShellsNextPromptComesOnThePicturesLastRow) {
  const LeaveCase c = GetParam();
  const bool crash = c.sig == SIGSEGV || c.sig == SIGQUIT || c.sig == SIGUSR1;
  ProgramRun run({.plain_crash = crash, .rows = c.rows, .stdin_kind = c.stdin_kind});
  ASSERT_TRUE(run.started());
  if (c.way == Way::kInputEnds) {
    // The input ends during the measurement; the run notices at its next look at the keys.
    ReachPhase(run, Phase::kMeasuring);
    run.p().CloseStdin();
  } else {
    ReachPhase(run, c.phase);
    if (c.phase == Phase::kPrompt && c.rows < 25) run.p().ReadFor(700ms);
  }
  ASSERT_TRUE(run.p().running()) << run.Describe();
  VtermScreen before(c.rows, 80);
  before.Feed(run.output());
  switch (c.way) {
    case Way::kCtrlC:
      ASSERT_TRUE(run.p().Write("\x03"));
      break;
    case Way::kSignal:
      ASSERT_TRUE(run.p().Signal(c.sig));
      break;
    case Way::kKey:
      ASSERT_TRUE(run.p().Write("q"));
      break;
    case Way::kInputEnds:
      break;
  }
  const PtyProcess::Status status = run.Ended(kReach);
  if (crash) {
    EXPECT_EQ(status.signal, c.sig) << status.Describe();
  } else {
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }
  VtermScreen after(c.rows, 80);
  after.Feed(run.output());
  EXPECT_TRUE(after.cursor_visible());
  const int column = c.column != 0 ? c.column : 20 + static_cast<int>(kPromptMark.size());
  EXPECT_EQ(after.cursor_row(), c.row);
  EXPECT_EQ(after.cursor_column(), column);
  // The picture stays: the rows above keep what they showed (where the hint stood, the
  // picture's own row is back, which the first screen did not show). While the first screen
  // is drawn, or until the end of the input is noticed, it goes on.
  const int kept_rows = c.phase == Phase::kDrawing || c.way == Way::kInputEnds ? 0 : c.row - 1;
  for (int row = 1; row <= kept_rows; ++row) {
    EXPECT_EQ(after.RowText(row), before.RowText(row)) << "row " << row;
  }
  // The shell's next prompt.
  after.Feed("$ ");
  EXPECT_EQ(after.RowText(c.row, column, column + 1), "$ ");
  for (int row = 1; row <= kept_rows; ++row) {
    EXPECT_EQ(after.RowText(row), before.RowText(row)) << "row " << row << " after the prompt";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeaveCursorTest,
    ::testing::Values(LeaveCase{"CtrlC", Way::kCtrlC, 0, Phase::kMeasuring},
                      LeaveCase{"Int", Way::kSignal, SIGINT, Phase::kMeasuring},
                      LeaveCase{"Term", Way::kSignal, SIGTERM, Phase::kMeasuring},
                      LeaveCase{"Hup", Way::kSignal, SIGHUP, Phase::kMeasuring},
                      LeaveCase{"Quit", Way::kSignal, SIGQUIT, Phase::kMeasuring},
                      LeaveCase{"Segv", Way::kSignal, SIGSEGV, Phase::kMeasuring},
                      LeaveCase{"Usr1", Way::kSignal, SIGUSR1, Phase::kMeasuring},
                      LeaveCase{"TermDrawing", Way::kSignal, SIGTERM, Phase::kDrawing},
                      LeaveCase{"RedirectedInt", Way::kSignal, SIGINT, Phase::kMeasuring, 25,
                                PtyProcess::Stdin::kPipe},
                      LeaveCase{"CtrlCOn20Rows", Way::kCtrlC, 0, Phase::kMeasuring, 20,
                                PtyProcess::Stdin::kPty, 20},
                      LeaveCase{"TermOn20Rows", Way::kSignal, SIGTERM, Phase::kMeasuring, 20,
                                PtyProcess::Stdin::kPty, 20},
                      LeaveCase{"KeyAtThePrompt", Way::kKey, 0, Phase::kPrompt, 25,
                                PtyProcess::Stdin::kPty, 25, 0},
                      LeaveCase{"TermAtThePrompt", Way::kSignal, SIGTERM, Phase::kPrompt, 25,
                                PtyProcess::Stdin::kPty, 25, 0},
                      LeaveCase{"InputEnds", Way::kInputEnds, 0, Phase::kMeasuring, 25,
                                PtyProcess::Stdin::kPipe}),
    [](const ::testing::TestParamInfo<LeaveCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// Job control: the program as a shell's job, stopped and continued from outside.

struct StopCase {
  const char* name;
  int sig;  // SIGTSTP, SIGTTIN or SIGTTOU from outside, or SIGSTOP, which nothing can catch
  Phase phase;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class JobControlTest : public ::testing::TestWithParam<StopCase> {};

// Stopped by SIGTSTP (SIGTTIN and SIGTTOU in the foreground alike) the terminal is as before
// the run, with the cursor at the start of the last row, below the picture; after SIGCONT raw
// mode, the kitty flags, the hidden cursor and the whole screen come back, and the run goes on
// to a key at the prompt.
TEST_P(JobControlTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  const StopCase c = GetParam();
  ProgramRun run({.kitty = true, .job_control = true});
  ASSERT_TRUE(run.started());
  ReachPhase(run, c.phase);
  ASSERT_TRUE(run.p().running()) << run.Describe();
  const pid_t pid = run.p().pid();
  const std::size_t stopped_at = run.output().size();
  ASSERT_TRUE(run.p().Signal(c.sig));
  const auto deadline = Clock::now() + kEndWithin;
  while (PtyProcess::ProcessState(pid) != 'T' && Clock::now() < deadline) run.p().ReadFor(10ms);
  ASSERT_EQ(PtyProcess::ProcessState(pid), 'T') << run.Describe();
  run.p().ReadFor(100ms);
  const bool caught = c.sig != SIGSTOP;
  if (caught) {
    SCOPED_TRACE("while stopped");
    run.ExpectTerminalRestored();
    const std::string_view put_back = std::string_view(run.output()).substr(stopped_at);
    EXPECT_NE(put_back.find("\x1b[?7h"), std::string_view::npos) << "autowrap left off";
    VtermScreen terminal;
    terminal.Feed(run.output());
    EXPECT_EQ(terminal.cursor_row(), 25);
    EXPECT_EQ(terminal.cursor_column(), 1);
  }

  const std::size_t continued_at = run.output().size();
  ASSERT_TRUE(run.p().Signal(SIGCONT));
  // SIGSTOP leaves the flags pushed; after the other stops they are pushed again.
  if (caught) run.Reach(kKittyPush, continued_at);
  const std::size_t repainted = run.Reach(kPromptMark, continued_at);
  ASSERT_NE(repainted, std::string::npos);
  run.p().ReadFor(300ms);
  {
    SCOPED_TRACE("after the continue");
    EXPECT_NE(PtyProcess::ProcessState(pid), 'T');
    termios modes = run.p().Termios();
    EXPECT_EQ(modes.c_lflag & (ECHO | ICANON | ISIG), 0u) << "not in raw mode";
    // Drawn whole after the continue: the output from there on alone makes the final screen.
    VtermScreen terminal;
    terminal.Feed(std::string_view(run.output()).substr(continued_at));
    EXPECT_TRUE(terminal.ShowsCells(testing::TooFastFinalScreen().cells));
    EXPECT_FALSE(terminal.cursor_visible());
    EXPECT_TRUE(run.Shows(testing::TooFastFinalScreen().cells));
  }
  EXPECT_TRUE(run.p().Write("q"));
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  run.ExpectTerminalRestored();
  EXPECT_EQ(Count(run.output(), kKittyPush), Count(run.output(), kKittyPop));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, JobControlTest,
    ::testing::Values(StopCase{"TstpAtThePrompt", SIGTSTP, Phase::kPrompt},
                      StopCase{"TstpWhileMeasuring", SIGTSTP, Phase::kMeasuring},
                      StopCase{"StopWhileMeasuring", SIGSTOP, Phase::kMeasuring},
                      StopCase{"TtinAtThePrompt", SIGTTIN, Phase::kPrompt},
                      StopCase{"TtouWhileMeasuring", SIGTTOU, Phase::kMeasuring}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// Job control around the background: the test plays the shell, whose session leader takes the
// terminal back when the job stops (TakeTerminalBack) and gives it at fg (GiveTerminalToJob).
// Once the shell has the terminal the program writes nothing and sets no modes.

// Waits for the process state letter (T: stopped), reading the output meanwhile.
bool WaitForState(ProgramRun& run, char state, std::chrono::milliseconds within) {
  const pid_t pid = run.p().pid();
  const auto deadline = Clock::now() + within;
  while (PtyProcess::ProcessState(pid) != state && Clock::now() < deadline) run.p().ReadFor(10ms);
  return PtyProcess::ProcessState(pid) == state;
}

// The modes a shell's line editor sets while it reads a command line, with TOSTOP as
// `stty tostop` sets it.
termios LineEditorModes(termios mode, bool tostop) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  if (tostop) mode.c_lflag |= TOSTOP;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

class ShellJob {
 public:
  explicit ShellJob(ProgramRun& run) : run_(run) {}

  // Ctrl+Z as the shell sees it: the job stops, the shell takes the terminal and its line
  // editor sets its modes. From here on the program may write nothing.
  ::testing::AssertionResult Suspend(bool tostop) {
    if (!run_.p().Signal(SIGTSTP)) return ::testing::AssertionFailure() << "kill";
    if (!WaitForState(run_, 'T', kEndWithin)) {
      return ::testing::AssertionFailure() << "not stopped; " << run_.Describe();
    }
    if (!run_.p().TakeTerminalBack()) return ::testing::AssertionFailure() << "tcsetpgrp";
    run_.p().ReadFor(100ms);
    shell_modes_ = LineEditorModes(run_.p().Termios(), tostop);
    if (!run_.p().SetTermios(shell_modes_)) return ::testing::AssertionFailure() << "tcsetattr";
    shell_has_it_at_ = run_.output().size();
    return ::testing::AssertionSuccess();
  }

  // bg: continued in the background, the program stops again before it draws.
  ::testing::AssertionResult Background() {
    if (!run_.p().Signal(SIGCONT)) return ::testing::AssertionFailure() << "kill";
    if (!WaitForState(run_, 'T', kEndWithin)) {
      return ::testing::AssertionFailure() << "runs on in the background; " << run_.Describe();
    }
    return ::testing::AssertionSuccess();
  }

  // fg: the shell's line editor gives its modes back, the job gets the terminal and SIGCONT.
  ::testing::AssertionResult Foreground() {
    if (!run_.p().SetTermios(run_.p().initial_termios()) || !run_.p().GiveTerminalToJob()) {
      return ::testing::AssertionFailure() << "tcsetattr or tcsetpgrp";
    }
    expect_quiet_ = false;
    if (!run_.p().Signal(SIGCONT)) return ::testing::AssertionFailure() << "kill";
    return ::testing::AssertionSuccess();
  }

  // The shell's terminal as the shell left it: its modes and not a byte from the program.
  void ExpectShellUntouched() {
    if (!expect_quiet_) return;
    run_.p().ReadFor(50ms);
    EXPECT_EQ(PtyProcess::TermiosText(run_.p().Termios()), PtyProcess::TermiosText(shell_modes_));
    EXPECT_EQ(run_.output().size(), shell_has_it_at_)
        << "written in the background: "
        << PtyProcess::Printable(std::string_view(run_.output()).substr(shell_has_it_at_));
  }

 private:
  ProgramRun& run_;
  termios shell_modes_{};
  std::size_t shell_has_it_at_ = 0;
  bool expect_quiet_ = true;
};

struct BackgroundEndCase {
  const char* name;
  int sig;          // what `kill %1` sends first; SIGCONT follows
  bool background;  // bg before the kill
  bool tostop;
  PtyProcess::Stdin stdin_kind;
};

void PrintTo(const BackgroundEndCase& c, std::ostream* os) { *os << c.name; }

class BackgroundEndTest : public ::testing::TestWithParam<BackgroundEndCase> {};

// Suspended (and maybe bg), then `kill %1`, as bash sends it: the signal, then SIGCONT. The
// program ends at once with status 0, and leaves the shell's modes and screen alone: the stop
// gave the terminal back already. With TOSTOP nothing stops it on its way out.
TEST_P(BackgroundEndTest, EndsWithoutTouchingTheShellsTerminal) {
  const BackgroundEndCase c = GetParam();
  ProgramRun run({.kitty = c.stdin_kind == PtyProcess::Stdin::kPty,
                  .job_control = true,
                  .stdin_kind = c.stdin_kind});
  ASSERT_TRUE(run.started());
  ReachPhase(run, Phase::kMeasuring);
  ASSERT_TRUE(run.p().running()) << run.Describe();
  ShellJob shell(run);
  ASSERT_TRUE(shell.Suspend(c.tostop));
  if (c.background) {
    ASSERT_TRUE(shell.Background());
    run.p().ReadFor(300ms);
  }
  const pid_t pid = run.p().pid();
  ASSERT_TRUE(run.p().Signal(c.sig));
  ASSERT_TRUE(run.p().Signal(SIGCONT));
  const PtyProcess::Status status = run.Ended(kEndWithin);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_TRUE(NothingLeftBehind(pid));
  shell.ExpectShellUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Kills, BackgroundEndTest,
    ::testing::Values(
        BackgroundEndCase{"TermAfterBg", SIGTERM, true, false, PtyProcess::Stdin::kPty},
        BackgroundEndCase{"HupAfterBg", SIGHUP, true, false, PtyProcess::Stdin::kPty},
        BackgroundEndCase{"TermAfterBgWithInputRedirected", SIGTERM, true, false,
                          PtyProcess::Stdin::kPipe},
        BackgroundEndCase{"TermWhileSuspendedWithTostop", SIGTERM, false, true,
                          PtyProcess::Stdin::kPty},
        BackgroundEndCase{"HupWhileSuspendedWithTostop", SIGHUP, false, true,
                          PtyProcess::Stdin::kPty},
        BackgroundEndCase{"TermAfterBgWithTostop", SIGTERM, true, true, PtyProcess::Stdin::kPipe}),
    [](const ::testing::TestParamInfo<BackgroundEndCase>& param) {
      return std::string(param.param.name);
    });

struct BackgroundRunCase {
  const char* name;
  bool started_in_background;  // `kestrelon &`; otherwise suspended while measuring, then bg
  PtyProcess::Stdin stdin_kind;
};

void PrintTo(const BackgroundRunCase& c, std::ostream* os) { *os << c.name; }

class BackgroundRunTest : public ::testing::TestWithParam<BackgroundRunCase> {};

// In the background, whatever its input, the program stops before it draws a thing; at fg it
// draws everything anew and runs to its normal end.
TEST_P(BackgroundRunTest, StopsBeforeDrawingUntilTheForeground) {
  const BackgroundRunCase c = GetParam();
  const bool piped = c.stdin_kind == PtyProcess::Stdin::kPipe;
  ProgramRun run(
      {.job_control = true, .in_background = c.started_in_background, .stdin_kind = c.stdin_kind});
  ASSERT_TRUE(run.started());
  ShellJob shell(run);
  std::size_t foreground_at = 0;
  if (c.started_in_background) {
    ASSERT_TRUE(WaitForState(run, 'T', kReach)) << "runs on in the background; " << run.Describe();
    run.p().ReadFor(300ms);
    EXPECT_EQ(run.output(), "") << run.Describe();
  } else {
    ReachPhase(run, Phase::kMeasuring);
    ASSERT_TRUE(run.p().running()) << run.Describe();
    ASSERT_TRUE(shell.Suspend(false));
    ASSERT_TRUE(shell.Background());
    run.p().ReadFor(300ms);
    EXPECT_EQ(PtyProcess::ProcessState(run.p().pid()), 'T');
    shell.ExpectShellUntouched();
    foreground_at = run.output().size();
  }
  ASSERT_TRUE(shell.Foreground());
  ASSERT_NE(run.Reach(kPromptMark, foreground_at), std::string::npos);
  run.p().ReadFor(300ms);
  EXPECT_TRUE(run.Shows(testing::TooFastFinalScreen().cells));
  if (piped) {
    EXPECT_TRUE(run.p().WriteStdin("q"));
  } else {
    EXPECT_TRUE(run.p().Write("q"));
  }
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BackgroundRunTest,
    ::testing::Values(BackgroundRunCase{"BgWithInputRedirected", false, PtyProcess::Stdin::kPipe},
                      BackgroundRunCase{"BgFromTheTerminal", false, PtyProcess::Stdin::kPty},
                      BackgroundRunCase{"StartedInTheBackgroundWithInputRedirected", true,
                                        PtyProcess::Stdin::kPipe},
                      BackgroundRunCase{"StartedInTheBackground", true, PtyProcess::Stdin::kPty}),
    [](const ::testing::TestParamInfo<BackgroundRunCase>& param) {
      return std::string(param.param.name);
    });

// ---------------------------------------------------------------------------------------
// The size hint on a terminal of 80 x 24.

struct HintEndCase {
  const char* name;
  int sig;  // 0: a key at the prompt, the normal end
  bool dies_by_signal;
  int rows = 24;  // 24 x 80: the hint over row 24; 30 x 79: the hint below the screen, in row 26
  int columns = 80;
};

void PrintTo(const HintEndCase& c, std::ostream* os) { *os << c.name; }

class HintEndTest : public ::testing::TestWithParam<HintEndCase> {};

// However the program ends, the hint's row shows what it showed before the hint: the program's
// own row 24, or the cleared row below the screen.
TEST_P(HintEndTest, EveryWayOutPutsTheHintRowBack) {
  const HintEndCase c = GetParam();
  const int hint_row = c.rows <= 25 ? c.rows : 26;  // the last row, unless one is free below
  ProgramRun run({.plain_crash = c.dies_by_signal, .rows = c.rows, .columns = c.columns});
  ASSERT_TRUE(run.started());
  // The prompt is on row 25, out of sight: the result window, then quiet, means it stands.
  run.Reach(kTooFastMark);
  for (std::size_t seen = 0; seen != run.output().size();) {
    seen = run.output().size();
    run.p().ReadFor(kSanitized ? 1500ms : 700ms);
  }
  ASSERT_TRUE(run.p().running()) << run.Describe();
  {
    VtermScreen terminal(c.rows, c.columns);
    terminal.Feed(run.output());
    ASSERT_NE(terminal.RowText(hint_row).find("Terminal is "), std::string::npos)
        << terminal.RowText(hint_row);
  }
  if (c.sig == 0) {
    ASSERT_TRUE(run.p().Write("q"));
  } else {
    ASSERT_TRUE(run.p().Signal(c.sig));
  }
  const PtyProcess::Status status = run.Ended(kReach);
  if (c.dies_by_signal) {
    EXPECT_EQ(status.signal, c.sig) << status.Describe();
  } else {
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }
  VtermScreen terminal(c.rows, c.columns);
  terminal.Feed(run.output());
  if (hint_row > 25) {
    EXPECT_EQ(terminal.RowText(hint_row).find_first_not_of(' '), std::string::npos)
        << terminal.RowText(hint_row);
  } else {
    EXPECT_TRUE(terminal.ShowsCells(testing::TooFastFinalScreen().cells, c.rows));
  }
  EXPECT_TRUE(terminal.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HintEndTest,
    ::testing::Values(HintEndCase{"Key", 0, false}, HintEndCase{"Term", SIGTERM, false},
                      HintEndCase{"Hup", SIGHUP, false}, HintEndCase{"Quit", SIGQUIT, true},
                      HintEndCase{"Segv", SIGSEGV, true}, HintEndCase{"Usr1", SIGUSR1, true},
                      HintEndCase{"KeyNarrow", 0, false, 30, 79},
                      HintEndCase{"TermNarrow", SIGTERM, false, 30, 79},
                      HintEndCase{"TermNarrowNoRowBelow", SIGTERM, false, 25, 79}),
    [](const ::testing::TestParamInfo<HintEndCase>& param) {
      return std::string(param.param.name);
    });

// ---------------------------------------------------------------------------------------
// Redirected and closed input.

// A closed input reads as an empty one: the first key read ends the run, the start screen
// stands and the terminal is as before.
TEST(ClosedInputTest, ProgramWithDescriptorZeroClosedEndsAtTheFirstKeyRead) {
  ProgramRun run({.stdin_kind = PtyProcess::Stdin::kClosed});
  ASSERT_TRUE(run.started());
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_NE(run.output().find(kWaitPanelMark), std::string::npos) << run.Describe();
  EXPECT_EQ(run.output().find(kFirstStepMark), std::string::npos) << run.Describe();
  run.ExpectTerminalRestored();
}

// With the input redirected, SIGINT is the break key too: the run ends through its normal
// end, which leaves the cursor where the console had it, not through the emergency restore
// (which starts with CAN).
class RedirectedInterruptTest : public ::testing::TestWithParam<Phase> {};

TEST_P(RedirectedInterruptTest, SigintEndsTheRunThroughItsNormalEnd) {
  ProgramRun run({.stdin_kind = PtyProcess::Stdin::kPipe});
  ASSERT_TRUE(run.started());
  ReachPhase(run, GetParam());
  ASSERT_TRUE(run.p().running()) << run.Describe();
  const std::size_t signalled_at = run.output().size();
  ASSERT_TRUE(run.p().Signal(SIGINT));
  const PtyProcess::Status status = run.Ended(kEndWithin + 500ms);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_EQ(run.output().find('\x18', signalled_at), std::string::npos) << "emergency exit";
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Phases, RedirectedInterruptTest,
                         ::testing::Values(Phase::kMeasuring, Phase::kPrompt), PhaseTestName);

// ---------------------------------------------------------------------------------------
// Resizes.

// Resizes the terminal many times a second from the first frame until the prompt stands
// (every few steps a size large enough to show the prompt whole), then once to 25 x 80. The
// terminal emulator follows each size at the point of the output where it happened.
TEST(ResizeStormTest, FinalScreenIsExactAfterTheLastResize) {
  ProgramRun run({});
  ASSERT_TRUE(run.started());
  run.Reach(kFirstFrame);

  struct Size {
    int rows;
    int columns;
  };
  const Size sizes[] = {{1, 1},   {24, 79}, {50, 200}, {5, 10},  {25, 40}, {0, 0},
                        {26, 81}, {12, 80}, {30, 60},  {80, 25}, {25, 80}, {40, 100}};
  struct Step {
    std::size_t at;  // output position
    Size size;
  };
  std::vector<Step> steps;
  const auto deadline = Clock::now() + kReach;
  std::size_t i = 0;
  while (run.output().find(kPromptMark) == std::string::npos && Clock::now() < deadline &&
         run.p().running()) {
    const Size size = sizes[i++ % std::size(sizes)];
    run.p().ReadFor(1ms);
    ASSERT_TRUE(run.p().Resize(size.rows, size.columns));
    steps.push_back({run.output().size(), size});
    run.p().ReadFor(8ms);
  }
  ASSERT_NE(run.output().find(kPromptMark), std::string::npos) << run.Describe();
  ASSERT_TRUE(run.p().Resize(25, 80));
  steps.push_back({run.output().size(), {25, 80}});

  // The output up to each step at the size before it, the rest at 25 x 80.
  const screen::CellGrid expected = testing::TooFastFinalScreen().cells;
  ::testing::AssertionResult shows = ::testing::AssertionFailure();
  const auto settle = Clock::now() + kReach;
  while (!shows && Clock::now() < settle) {
    run.p().ReadFor(300ms);
    const std::string_view out = run.output();
    VtermScreen terminal;
    std::size_t fed = 0;
    for (const Step& step : steps) {
      // At an escape, so that no character is split between two feeds.
      const std::size_t escape = out.rfind('\x1b', step.at);
      const std::size_t end = escape != std::string_view::npos && escape > fed ? escape : fed;
      terminal.Feed(out.substr(fed, end - fed));
      fed = end;
      if (step.size.rows > 0 && step.size.columns > 0) {
        terminal.Resize(step.size.rows, step.size.columns);
      }
    }
    terminal.Feed(out.substr(fed));
    shows = terminal.ShowsCells(expected);
  }
  EXPECT_TRUE(shows) << steps.size() << " resizes";
  EXPECT_GT(steps.size(), 50u);
  EXPECT_TRUE(run.p().running());
  run.p().Write("q");
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
}

// ---------------------------------------------------------------------------------------
// Key floods.

// Types chunk after chunk, far more than the key queue holds in any second, from the wait
// panel until the measurement is complete. Every write must get through: the keyboard
// watcher never stops reading.
void FloodUntilComplete(ProgramRun& run, std::string_view chunk) {
  const std::size_t from = run.Reach(kWaitPanelMark);
  std::size_t written = 0;
  while (run.output().find(kCompleteMark, from) == std::string::npos && run.p().running()) {
    ASSERT_TRUE(run.p().Write(chunk)) << "the program stopped reading keys";
    written += chunk.size();
    run.p().ReadFor(2ms);
  }
  ASSERT_NE(run.output().find(kCompleteMark, from), std::string::npos) << run.Describe();
  EXPECT_GT(written, 10'000u);
}

TEST(KeyFloodTest, FloodDuringTheMeasurementLeavesItsFirstLateKeyToAnswerThePrompt) {
  // Letters, digits, control bytes that a terminal would turn into signals or flow control,
  // escape sequences known and unknown, over-long parameters, a stray terminal reply, and
  // UTF-8 good and bad. No R and no Ctrl+C anywhere, even when a sequence is cut in two.
  const std::string chunk = std::string(
                                "abcxyz0189 \t\x1b[A\x1b[1;5C\x1bOP\x1b[15~\x1b[24;2~\x1bx\x1b[Z"
                                "\x1a\x1c\x11\x13\x7f\x08\r\n"
                                "\xc3\xa9\xe2\x96\x88\xff\xfe\xfd\xc3"
                                "\x1b[99;69u\x1b[99999999999999;1;2;3;4;5;6;7;8;9;10;11;12~"
                                "\x1b[?62;c\x1b[9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9") +
                            std::string(1, '\0');
  ProgramRun run({});
  ASSERT_TRUE(run.started());
  FloodUntilComplete(run, chunk);

  // A key typed during the last counted second is still queued and ends the program at once.
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_TRUE(run.Shows(testing::TooFastFinalScreen().cells))
      << "nothing typed may reach the screen";
  run.ExpectTerminalRestored();
}

TEST(KeyFloodTest, KeysLeftFromAFloodAreConsumedByTheFirstWaitAfterARestart) {
  ProgramRun run({});
  ASSERT_TRUE(run.started());
  FloodUntilComplete(run, std::string(64, 'r') + std::string(64, 'R'));
  // The first R answers the prompt; the rest of the queue survives the restart and goes to
  // the first wait of the second run, so the second prompt stands until a new key comes.
  const std::size_t first_prompt = run.Reach(kPromptMark);
  const std::size_t second_prompt = run.Reach(kPromptMark, first_prompt);
  ASSERT_NE(second_prompt, std::string::npos);
  run.p().ReadFor(1500ms);
  EXPECT_TRUE(run.p().running()) << run.Describe();
  EXPECT_EQ(Count(run.output(), kPromptMark), 2u);
  EXPECT_TRUE(run.Shows(testing::TooFastFinalScreen().cells));
  run.p().Write("q");
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
}

// ---------------------------------------------------------------------------------------
// The sound device.

struct SoundCase {
  const char* name;
  const char* asoundrc;
  ProgramRun::Setup::Fifo fifo = ProgramRun::Setup::Fifo::kNone;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kFifoSound =
    "pcm.!default { type file; slave.pcm \"null\"; file \"@FIFO@\"; format \"raw\" }\n";

class SoundDeviceTest : public ::testing::TestWithParam<SoundCase> {};

// At the prompt: the final screen exact, no line break ever sent onto it (as a library's
// message would), and a key ends the run with the terminal restored.
void ExpectAnUntouchedPromptThatAKeyEnds(ProgramRun& run) {
  run.p().ReadFor(300ms);
  EXPECT_TRUE(run.Shows(testing::TooFastFinalScreen().cells));
  EXPECT_TRUE(NoLineOnThePicture(run.output()));
  run.p().Write("q");
  const PtyProcess::Status status = run.Ended(kReach);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  run.ExpectTerminalRestored();
}

// Tune 1's call lasts 143 ticks (245 ms) whatever the device does, and nothing from the sound
// library reaches the screen.
TEST_P(SoundDeviceTest, TuneTakesItsTimeInSilenceAndNothingIsPrinted) {
  ProgramRun run({.asoundrc = GetParam().asoundrc, .fifo = GetParam().fifo});
  ASSERT_TRUE(run.started());
  const std::size_t complete = run.Reach(kCompleteMark);
  const auto tune_started = Clock::now();
  ASSERT_NE(run.Reach(kTooFastMark, complete, kSanitized ? 20s : 10s), std::string::npos)
      << "the first tune never ended";
  const auto tune_call = Clock::now() - tune_started;
  // Room for a busy machine and the reading of the output. A call that waited out the device's
  // open deadline (or hung on the device) is late by half a second at least; a pause of the
  // ticks themselves is for the simulated clock to find.
  EXPECT_GE(tune_call, std::chrono::milliseconds(120));
  EXPECT_LT(tune_call, 245ms + sound::DeviceDeadlines{}.open);

  run.Reach(kPromptMark, complete);
  ExpectAnUntouchedPromptThatAKeyEnds(run);
  // Not a word from the sound library, before the restore or after it.
  EXPECT_EQ(AfterTheRestore(run.output()).value_or("no restore"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SoundDeviceTest,
    ::testing::Values(
        SoundCase{"Missing", "pcm.!default { type hw; card \"kestrelon_no_card\" }\n"},
        // Every write fails once the first few have gone: the device dies in mid-tune.
        SoundCase{"FailingMidTune",
                  "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/full\"; "
                  "format \"raw\" }\n"},
        // The file plugin opens a FIFO that no one reads: the open blocks for good.
        SoundCase{"OpenBlocks", kFifoSound, ProgramRun::Setup::Fifo::kUnopened},
        // Writes to a FIFO whose reader never reads block once its one page is full, in the
        // middle of tune 1; the tune must not wait for them.
        SoundCase{"StallsMidTune", kFifoSound, ProgramRun::Setup::Fifo::kHeld}),
    [](const ::testing::TestParamInfo<SoundCase>& param) { return std::string(param.param.name); });

// A sound plugin that writes its complaints on standard error, as JACK's client does with no
// server and PulseAudio's when its memory pool cannot be mapped: nothing of it on the picture,
// and every line of it after the restore. Each server is one that is not there, so that no
// sound is made and nothing is started.
struct PluginCase {
  const char* name;
  const char* plugin;  // alsa-lib's module, libasound_module_pcm_<plugin>.so
  const char* asoundrc;
  std::vector<std::string> env;
  const char* ulimit;
  const char* says;  // a line it writes
};

void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

bool PluginInstalled(std::string_view plugin) {
  const std::string module = "libasound_module_pcm_" + std::string(plugin) + ".so";
  std::error_code error;
  for (const char* top : {"/usr/lib", "/usr/lib64", "/usr/local/lib"}) {
    if (std::filesystem::exists(std::filesystem::path(top) / "alsa-lib" / module, error)) {
      return true;
    }
    for (const auto& entry : std::filesystem::directory_iterator(top, error)) {
      if (std::filesystem::exists(entry.path() / "alsa-lib" / module, error)) return true;
    }
  }
  return false;
}

class ChattyPluginTest : public ::testing::TestWithParam<PluginCase> {};

TEST_P(ChattyPluginTest, ItsLinesComeAfterTheRestore) {
  const PluginCase& c = GetParam();
  if (!PluginInstalled(c.plugin)) {
    GTEST_SKIP() << "alsa-lib's " << c.plugin << " plugin is not installed (libasound2-plugins)";
  }
  if (c.ulimit != nullptr && kSanitized) {
    GTEST_SKIP() << "the sanitizers' own memory does not fit the limit";
  }
  ProgramRun run({.asoundrc = c.asoundrc, .ulimit = c.ulimit, .env = c.env});
  ASSERT_TRUE(run.started());
  run.Reach(kPromptMark);
  ExpectAnUntouchedPromptThatAKeyEnds(run);
  const std::string_view after = AfterTheRestore(run.output()).value_or("");
  EXPECT_NE(after.find(std::string("\r\n") + c.says + "\r\n"), std::string_view::npos)
      << PtyProcess::Printable(after);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, ChattyPluginTest,
    ::testing::Values(
        PluginCase{"JackWithNoServer",
                   "jack",
                   "pcm.!default { type jack; playback_ports { 0 system:playback_1 } }\n",
                   {"JACK_DEFAULT_SERVER=kestrelon-none", "JACK_NO_START_SERVER=1"},
                   nullptr,
                   "jack server is not running or cannot be started"},
        PluginCase{"PulseInTightMemory",
                   "pulse",
                   "pcm.!default { type pulse }\n",
                   {"PULSE_SERVER=unix:/nonexistent/kestrelon"},
                   "-v 60000",
                   "mmap() failed: Cannot allocate memory"}),
    [](const ::testing::TestParamInfo<PluginCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace kestrelon::program
