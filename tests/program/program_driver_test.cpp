/*
 * Runs the whole driver against a scripted clock, keyboard and process, then checks the tunes,
 * screen cells and state it leaves. Time moves only when the clock is read, so the measured speed
 * depends on the reads per second, not on the real machine. Tests hook a callback into the player
 * or the clock; it runs inside the driver's own call, so a key or a failure arrives at an exact
 * point of the run. RunProgram then turns the program's exit into a status.
 */
#include "program/program_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/fine_timer.h"
#include "support/golden_screen.h"
#include "support/test_host.h"

namespace kestrelon::program {
namespace {

using testing::ProcessExited;

// Records the tunes and bells; a test can act when a tune is played.
class RecordingPlayer final : public sound::TunePlayer {
 public:
  void PlayTune(std::string_view text) override {
    // Recorded before the callback runs, so a callback that makes the call fail still leaves its
    // tune in the list.
    calls.emplace_back(text);
    if (on_play) on_play(text);
  }
  void Beep() override { calls.emplace_back("BEEP"); }
  void ResetTunePlayer() override { calls.emplace_back("RESET"); }

  std::vector<std::string> calls;
  std::function<void(std::string_view)> on_play;
};

// The clock advances 1/reads_per_second of a second at every read, so that each counted
// second holds a known number of passes.
struct DriverFixture : ::testing::Test {
  // The clock lambda reads this at every call, so a test can change it after the fixture is built.
  double reads_per_second = 1101;
  testing::FunctionClock clock{[this](std::size_t read) {
    // Read 0 gives 10:00:00.20. The time text rounds at .50, so it first changes at about read 331
    // (0.3 * 1101 = 330.3).
    const double t = 0.2 + static_cast<double>(read) / reads_per_second;
    const int whole = static_cast<int>(t);
    return host::WallTime{10, 0, whole % 60, static_cast<int>((t - whole) * 100)};
  }};
  testing::FakeKeyboard keyboard;
  testing::FakeProcess process;
  host::Host host{clock, keyboard, process};
  screen::Console console{host, nullptr};
  RecordingPlayer player;
  ProgramDriver driver{host, console, player};

  void SetUp() override {
    host.AddResetHook([this] { player.ResetTunePlayer(); });
    driver.Register();
  }

  // Runs the program until it ends; returns the exit status.
  int RunProgram() {
    try {
      host.Run([this] { driver.Main(); });
    } catch (const ProcessExited& e) {
      return e.status;
    }
    // Reached only if Run returns without a process exit; no test expects -1, so that case fails.
    return -1;
  }

  std::string Row(int row, int first, int last) {
    return testing::RowText(console.cells(), row, first, last);
  }
};

TEST_F(DriverFixture, RunMeasuresShowsTheFigureAndEndsOnAnyKey) {
  player.on_play = [this](std::string_view tune) {
    // Queued before the prompt is reached, so the prompt finds its answer waiting.
    if (tune == kTune3) host.OnKeyPress({0, 59, 0});  // F1 typed during the last tune
  };
  EXPECT_EQ(RunProgram(), 0);
  const std::vector<std::string> expected = {"RESET", kTune1, kTune2, kTune3};
  EXPECT_EQ(player.calls, expected);
  // Each count holds the reads of one text second less the count's own first read.
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(driver.state().samples[k], 1100, 1) << k;
  EXPECT_EQ(driver.state().speed_mhz, 9);
  EXPECT_EQ(Row(13, 27, 51), "The Speed is About  9 MHz");
  EXPECT_EQ(Row(25, 20, 61), "Press R To Repeat Or Any Other Key To Exit");
  // A key without a character comes as a zero byte and its scan code, 59 being ';'. The explicit
  // length keeps the leading zero from ending the string.
  EXPECT_EQ(driver.state().answer, std::string("\0;", 2));
}

TEST_F(DriverFixture, TheFineTimerIsHeldForTheMeasurementAndTheTunesNotAtThePrompt) {
  std::vector<int> holds_at_tunes;
  player.on_play = [&](std::string_view) { holds_at_tunes.push_back(host::FineTimer::Holds()); };
  int holds_at_prompt = -1;
  keyboard.console = false;  // the prompt's wait comes to WaitReadable
  keyboard.end_of_input = false;
  keyboard.on_wait = [&] {
    holds_at_prompt = host::FineTimer::Holds();
    // Without this Escape byte the wait would have nothing to return to the prompt.
    keyboard.bytes.push_back(27);
  };
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(holds_at_tunes, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(holds_at_prompt, 0);
  EXPECT_EQ(host::FineTimer::Holds(), 0);
}

TEST_F(DriverFixture, TooFastMachineShowsGreaterThan32MHzWithoutTunes2And3) {
  reads_per_second = 5000;
  // Needs no check of the tune: in this run kTune1 is the only one played.
  player.on_play = [this](std::string_view) { host.OnKeyPress({'x', 45, 0}); };
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(player.calls, (std::vector<std::string>{"RESET", kTune1}));
  // About 4999 passes a second lie above 4500, where the classification gives 100 instead of a
  // real figure.
  EXPECT_EQ(driver.state().speed_mhz, 100);
  EXPECT_EQ(Row(13, 27, 53), "Speed is Greater than 32MHz");
}

TEST_F(DriverFixture, RAndSmallRRestartWithAFreshStateAndTheSameSequence) {
  int run = 0;
  std::vector<ProgramState> finals;
  player.on_play = [&](std::string_view tune) {
    if (tune != kTune3) return;
    // Copied before the key is queued, so an empty answer in the second and third copies shows
    // that the earlier 'r' and 'R' did not survive the restart.
    finals.push_back(driver.state());
    host.OnKeyPress(++run == 1 ? host::KeyPress{'r', 19, 0}
                    : run == 2 ? host::KeyPress{'R', 19, 3}
                               : host::KeyPress{'q', 16, 0});
  };
  EXPECT_EQ(RunProgram(), 0);
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(std::count(player.calls.begin(), player.calls.end(), kTune1), 3);
  EXPECT_EQ(std::count(player.calls.begin(), player.calls.end(), kTune3), 3);
  for (const ProgramState& s : finals) {
    EXPECT_EQ(s.sample_number, 3);
    EXPECT_EQ(s.progress.progress_percent, 99);
    EXPECT_EQ(s.speed_mhz, 9);
    EXPECT_EQ(s.answer, "");
  }
}

TEST_F(DriverFixture, CtrlCDuringTheMeasurementEndsAtOnceWithoutAMessage) {
  std::size_t break_at = 0;
  clock = testing::FunctionClock([&, this](std::size_t read) {
    // Read 500 stands at 0.2 + 500 / 1101 = 0.654 s, past the first text change at .50, so the key
    // falls within the first count.
    if (read == 500) host.OnKeyPress({3, 46, host::shift_bits::kCtrl});
    break_at = read;
    const double t = 0.2 + static_cast<double>(read) / 1101;
    const int whole = static_cast<int>(t);
    return host::WallTime{10, 0, whole % 60, static_cast<int>((t - whole) * 100)};
  });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(break_at, 500u);  // ended at the poll right after that read
  EXPECT_EQ(player.calls, (std::vector<std::string>{"RESET"}));
  EXPECT_EQ(Row(11, 37, 44), "Done % 1");  // the screen keeps the wait panel
}

TEST_F(DriverFixture, CtrlCWithALockKeyOnIsAnOrdinaryKeyThatAnswersThePrompt) {
  player.on_play = [this](std::string_view tune) {
    if (tune == kTune3) {
      // The extra lock bit is the only difference from the key that ends the program in the test
      // above.
      host.OnKeyPress({3, 46, host::shift_bits::kCtrl | host::shift_bits::kCapsLock});
    }
  };
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(driver.state().answer, "\x03");
}

TEST_F(DriverFixture, ServiceFailureWritesErrorRingsTheBellAndEnds) {
  player.on_play = [this](std::string_view tune) {
    // Row 26 is below the 25-row screen. The refusal happens inside PlayTune, so the driver meets
    // it as a failure of its own step, and tunes 2 and 3 never follow.
    if (tune == kTune1) console.MoveCursor(26, 1);  // a refused operation after arming
  };
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(player.calls, (std::vector<std::string>{"RESET", kTune1, "BEEP"}));
  // ShowComplete left the cursor at row 12, column 1.
  EXPECT_EQ(Row(12, 1, 5), "ERROR");
}

}  // namespace
}  // namespace kestrelon::program
