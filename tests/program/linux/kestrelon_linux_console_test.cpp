// The program on a real Linux virtual console: the host's kernel under qemu, the program on tty1,
// keys typed on the emulated PS/2 keyboard, the screen read back from /dev/vcsa1. Each test
// boots a machine of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "support/golden_screen.h"
#include "support/linux/console_vm.h"

namespace kestrelon::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: guest time under software emulation runs slow on a busy machine.
constexpr auto kStartTimeout = 30s;
constexpr auto kRunTimeout = 60s;
constexpr auto kExitTimeout = 10s;
constexpr auto kPollInterval = 100ms;

constexpr std::string_view kRunProgram = "vt_guest run /tmp/status /kestrelon &";
constexpr std::uint8_t kBlink = 0x80;

bool Same(const GoldenScreen& golden, const VcsaScreen& screen) {
  return golden.cells == screen.cells;
}

class KestrelonOnTheLinuxConsole : public ::testing::Test {
 protected:
  // After the usual kernel arguments.
  virtual std::string KernelArguments() const { return {}; }

  void SetUp() override {
    if (const GuestKernel kernel = ConsoleVm::FindKernel(); kernel.only_root_may_read) {
      GTEST_SKIP() << kernel.reason;
    }
    vm_ = ConsoleVm::Boot(KESTRELON_BINARY, KESTRELON_HARNESS_DIR "/vt_guest", KernelArguments());
    ASSERT_NE(vm_, nullptr);
    before_ = State();
    ASSERT_FALSE(before_.empty());
    const std::optional<GuestReply> started = vm_->Run(kRunProgram);
    ASSERT_TRUE(started && started->status == 0);
  }

  // tty1's keyboard mode, lock flags, termios and cursor, as vt_guest state prints them.
  std::string State() {
    const std::optional<GuestReply> reply = vm_->Run("vt_guest state");
    if (!reply || reply->status != 0) {
      ADD_FAILURE() << "vt_guest state: " << (reply ? reply->output : "no answer");
      return {};
    }
    return reply->output;
  }

  // The screen once it satisfies done, or the last one read when the time ran out.
  std::optional<VcsaScreen> WaitForScreen(const std::function<bool(const VcsaScreen&)>& done,
                                          Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<VcsaScreen> screen;
    for (;;) {
      screen = vm_->Screen();
      if (!screen || done(*screen) || Clock::now() >= deadline) return screen;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // Waits for the golden screen; fails with the differences from the last one read.
  ::testing::AssertionResult Reaches(const GoldenScreen& golden, Clock::duration timeout) {
    const std::optional<VcsaScreen> screen =
        WaitForScreen([&](const VcsaScreen& s) { return Same(golden, s); }, timeout);
    if (!screen) return ::testing::AssertionFailure() << "no screen from /dev/vcsa1";
    return SameScreen(golden.cells, screen->cells, golden.keys);
  }

  ::testing::AssertionResult Shows(const GoldenScreen& golden) { return Reaches(golden, 0s); }

  // How the program ended ("exit 0", "signal 9"); empty while it runs, once the time is out.
  std::string WaitExit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const std::optional<GuestReply> reply = vm_->Run("cat /tmp/status 2>/dev/null");
      if (!reply) return {};
      if (reply->status == 0) return reply->output;
      if (Clock::now() >= deadline) return {};
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // Presses a lock key and waits until the console's flags have changed.
  void ToggleLock(std::string_view qcode) {
    const std::string was = State();
    ASSERT_TRUE(vm_->SendKeys({qcode}));
    const auto deadline = Clock::now() + 10s;
    while (State() == was) {
      ASSERT_LT(Clock::now(), deadline) << qcode << " changed no lock flag";
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  std::unique_ptr<ConsoleVm> vm_;
  std::string before_;
};

TEST_F(KestrelonOnTheLinuxConsole, OneRunFromTheStartScreenToAKeyAtThePrompt) {
  EXPECT_TRUE(Reaches(StartScreen(), kStartTimeout)) << "the start screen";
  const std::string running = State();
  EXPECT_NE(running.find("cursor off"), std::string::npos) << running;

  const GoldenScreen final_screen = TooFastFinalScreen();
  ASSERT_TRUE(Reaches(final_screen, kRunTimeout)) << "the final screen";
  const std::optional<VcsaScreen> prompt = vm_->Screen();
  ASSERT_TRUE(prompt.has_value());
  for (int column = 20; column <= 61; ++column) {
    EXPECT_NE(prompt->cells[24][column - 1].attribute & kBlink, 0) << "column " << column;
  }

  ASSERT_TRUE(vm_->SendKeys({"esc"}));
  EXPECT_EQ(WaitExit(kExitTimeout), "exit 0\n");
  EXPECT_TRUE(Shows(final_screen)) << "the screen keeps its content";
  EXPECT_EQ(State(), before_) << "keyboard mode, lock flags, termios and a shown cursor";

  // The console takes a line again: a shell on tty1 reads what is typed.
  const std::optional<GuestReply> shell =
      vm_->Run("vt_guest run /tmp/shell /bin/sh -c 'read -r line && echo \"$line\" >/tmp/line' &");
  ASSERT_TRUE(shell && shell->status == 0);
  for (const std::string_view key : {"o", "k", "ret"}) ASSERT_TRUE(vm_->SendKeys({key}));
  const auto deadline = Clock::now() + kExitTimeout;
  std::optional<GuestReply> line;
  do {
    std::this_thread::sleep_for(kPollInterval);
    line = vm_->Run("cat /tmp/line 2>/dev/null");
  } while (line && line->status != 0 && Clock::now() < deadline);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->output, "ok\n");
}

TEST_F(KestrelonOnTheLinuxConsole, RAtThePromptRestartsAndTheBreakKeyIsArmedAgain) {
  ASSERT_TRUE(Reaches(TooFastFinalScreen(), kStartTimeout + kRunTimeout));
  ASSERT_TRUE(vm_->SendKeys({"r"}));
  EXPECT_TRUE(Reaches(StartScreen(), kStartTimeout)) << "the measurement starts again";
  EXPECT_EQ(WaitExit(0s), "") << "R does not end the program";
  ASSERT_TRUE(vm_->SendKeys({"ctrl", "c"}));
  EXPECT_EQ(WaitExit(kExitTimeout), "exit 0\n");
  EXPECT_EQ(State(), before_);
}

TEST_F(KestrelonOnTheLinuxConsole, CtrlCDuringTheMeasurementEndsTheProgram) {
  ASSERT_TRUE(Reaches(StartScreen(), kStartTimeout));
  ASSERT_TRUE(vm_->SendKeys({"ctrl", "c"}));
  EXPECT_EQ(WaitExit(kExitTimeout), "exit 0\n");
  const std::optional<VcsaScreen> screen = vm_->Screen();
  ASSERT_TRUE(screen.has_value());
  EXPECT_TRUE(Same(StartScreen(), *screen) || Same(AfterFirstSample(), *screen))
      << "ended at once, the screen kept";
  EXPECT_EQ(State(), before_);
}

// Every console in byte mode, as after unicode_stop: the program, told so by the console's
// answer to its probe, writes the code page 437 codes themselves in the straight-to-font mapping.
class KestrelonOnAByteModeConsole : public KestrelonOnTheLinuxConsole {
 protected:
  std::string KernelArguments() const override { return "vt.default_utf8=0"; }
};

TEST_F(KestrelonOnAByteModeConsole, ShowsEveryGlyphAndGivesTheUsualMappingBack) {
  EXPECT_TRUE(Reaches(StartScreen(), kStartTimeout)) << "the start screen";
  const GoldenScreen final_screen = TooFastFinalScreen();
  ASSERT_TRUE(Reaches(final_screen, kRunTimeout)) << "the final screen";
  ASSERT_TRUE(vm_->SendKeys({"esc"}));
  EXPECT_EQ(WaitExit(kExitTimeout), "exit 0\n");
  EXPECT_TRUE(Shows(final_screen)) << "the screen keeps its content";
  EXPECT_EQ(State(), before_);

  // The console's usual Latin-1 mapping is back: é (0xE9) shows as code page 437's 130, where
  // straight to the font it would be glyph 0xE9.
  const std::optional<VcsaScreen> ended = vm_->Screen();
  ASSERT_TRUE(ended.has_value());
  const std::optional<GuestReply> written = vm_->Run("printf '\\351' >/dev/tty1");
  ASSERT_TRUE(written && written->status == 0);
  const std::optional<VcsaScreen> after = vm_->Screen();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after
                ->cells[static_cast<std::size_t>(ended->cursor_row - 1)]
                       [static_cast<std::size_t>(ended->cursor_column - 1)]
                .code,
            130);
}

struct OrdinaryCtrlC {
  const char* name;
  const char* lock;  // the lock key switched on before and off after, or null
  const char* held;  // the modifier held down around Ctrl+C, or null
};

void PrintTo(const OrdinaryCtrlC& press, std::ostream* os) { *os << press.name; }

class CtrlCWithALockOrModifier : public KestrelonOnTheLinuxConsole,
                                 public ::testing::WithParamInterface<OrdinaryCtrlC> {};

// The console is asked when the program reads the byte, which a busy guest may do well after
// the key went down: the lock stays on, the modifier held, until the press has surely been read.
constexpr auto kHoldFor = 2s;

TEST_P(CtrlCWithALockOrModifier, IsAnOrdinaryKeyAndTheRunGoesOn) {
  const OrdinaryCtrlC& press = GetParam();
  ASSERT_TRUE(Reaches(StartScreen(), kStartTimeout));
  if (press.lock != nullptr) ToggleLock(press.lock);
  ASSERT_FALSE(HasFatalFailure());
  if (press.held != nullptr) {
    ASSERT_TRUE(vm_->HoldKeys({press.held}, true));
  }
  ASSERT_TRUE(vm_->SendKeys({"ctrl", "c"}));
  EXPECT_EQ(WaitExit(kHoldFor), "") << "Ctrl+C ended the program";
  if (press.held != nullptr) {
    ASSERT_TRUE(vm_->HoldKeys({press.held}, false));
  }
  if (press.lock != nullptr) ToggleLock(press.lock);

  ASSERT_TRUE(Reaches(TooFastFinalScreen(), kRunTimeout)) << "the run goes on to the prompt";
  EXPECT_EQ(WaitExit(0s), "") << "the ordinary key was taken by the measurement, not the prompt";
  ASSERT_TRUE(vm_->SendKeys({"esc"}));
  EXPECT_EQ(WaitExit(kExitTimeout), "exit 0\n");
  EXPECT_EQ(State(), before_);
}

INSTANTIATE_TEST_SUITE_P(LinuxConsole, CtrlCWithALockOrModifier,
                         ::testing::Values(OrdinaryCtrlC{"CapsLock", "caps_lock", nullptr},
                                           OrdinaryCtrlC{"NumLock", "num_lock", nullptr},
                                           OrdinaryCtrlC{"Shift", nullptr, "shift"},
                                           OrdinaryCtrlC{"Alt", nullptr, "alt"}),
                         [](const ::testing::TestParamInfo<OrdinaryCtrlC>& param) {
                           return param.param.name;
                         });

}  // namespace

}  // namespace kestrelon::testing
