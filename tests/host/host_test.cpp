/*
 * Drives a Host over fake devices: presses, break requests and redirected bytes go in, and the
 * tests look at what PollKey gives, how often the handlers run and what is written. A press marks
 * a break and CheckEvents runs its handler, so the key tests press, check events and then poll.
 * The end of the program comes out as a ProcessExited exception, which passes through Run and is
 * caught outside it. The fixture has already called StartProgram, so tests that must set up input,
 * hooks or messages before the start build their own TestHost.
 */
#include "host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_host.h"

namespace kestrelon::host {
namespace {

using testing::ProcessExited;
using testing::TestHost;
namespace sb = shift_bits;

// Records what the default reaction writes.
class RecordingMessages final : public MessageOutput {
 public:
  void StartLine() override { text += "<start>"; }
  void Write(std::string_view t) override {
    text += t;
    if (t.starts_with("Hit any key")) prompted.store(true);
  }
  void EndLine() override { text += "<end>"; }
  bool IsTerminal() const override { return terminal; }
  std::string text;
  // Atomic because the typist thread spins on it while the reporting thread writes; text is read
  // only on the thread that wrote it.
  std::atomic<bool> prompted{false};
  bool terminal = true;
};

struct HostTest : ::testing::Test {
  TestHost t;
  Host& host = t.host;
  int breaks = 0;

  void SetUp() override { host.StartProgram(); }
  void ArmCountingBreak() {
    host.ArmBreakKey([this] { ++breaks; });
  }
};

TEST_F(HostTest, BreakKeyIsCtrlCWithNoOtherShiftOrLock) {
  struct Case {
    KeyPress press;
    bool breaks;
    const char* text;  // what PollKey gives when it is not the break key
  };
  // Code 3 with Ctrl alone is the break key: it runs the handler and leaves nothing to poll. One
  // more bit, even a lock or the extended flag, makes it an ordinary key, which PollKey gives as
  // byte 3.
  const Case cases[] = {
      {{3, 46, sb::kCtrl}, true, ""},
      {{3, 46, sb::kCtrl | sb::kCapsLock}, false, "\x03"},
      {{3, 46, sb::kCtrl | sb::kNumLock}, false, "\x03"},
      {{3, 46, sb::kCtrl | sb::kShift}, false, "\x03"},
      {{3, 46, sb::kCtrl | sb::kAlt}, false, "\x03"},
      {{'c', 46, 0}, false, "c"},
      {{3, 46, sb::kCtrl | sb::kExtended}, false, "\x03"},
  };
  ArmCountingBreak();
  for (const Case& c : cases) {
    // One Host serves all rows, so the count starts again here, and the PollKey below must leave
    // the queue empty for the next press.
    breaks = 0;
    host.OnKeyPress(c.press);
    host.CheckEvents();
    EXPECT_EQ(breaks, c.breaks ? 1 : 0) << int(c.press.shift);
    EXPECT_EQ(host.PollKey(), c.text) << int(c.press.shift);
  }
}

// Pending breaks are not counted: the first CheckEvents takes both presses and the second finds
// nothing to run.
TEST_F(HostTest, TwoPressesBeforeOnePollRunTheHandlerOnce) {
  ArmCountingBreak();
  host.OnKeyPress({3, 46, sb::kCtrl});
  host.OnKeyPress({3, 46, sb::kCtrl});
  host.CheckEvents();
  host.CheckEvents();
  EXPECT_EQ(breaks, 1);
}

// Whether Ctrl+C is a break is settled when the press arrives, so arming afterwards does not turn
// a queued key into one.
TEST_F(HostTest, CtrlCBeforeArmingIsAnOrdinaryKey) {
  host.OnKeyPress({3, 46, sb::kCtrl});
  ArmCountingBreak();
  host.CheckEvents();
  EXPECT_EQ(breaks, 0);
  EXPECT_EQ(host.PollKey(), "\x03");
}

TEST_F(HostTest, HandlerIsHeldWhileItRuns) {
  // Each run leaves one more press pending. If the nested poll ran the handler, that would press
  // and poll again without end.
  host.ArmBreakKey([this] {
    ++breaks;
    host.OnKeyPress({3, 46, sb::kCtrl});
    host.CheckEvents();  // a poll inside the handler must not re-enter it
  });
  host.OnKeyPress({3, 46, sb::kCtrl});
  host.CheckEvents();
  EXPECT_EQ(breaks, 1);
  host.CheckEvents();  // the press made inside is still pending afterwards
  EXPECT_EQ(breaks, 2);
}

// The result tells the caller whether the request was taken as a break, which needs an armed
// handler.
TEST_F(HostTest, ExternalInterruptIsABreakPressOnlyWhenArmed) {
  EXPECT_FALSE(host.OnBreakRequest());
  ArmCountingBreak();
  EXPECT_TRUE(host.OnBreakRequest());
  host.CheckEvents();
  EXPECT_EQ(breaks, 1);
}

// A process whose way out looks at what the program would see at that moment.
class PeekingProcess final : public ProcessControl {
 public:
  std::function<void()> on_leaving;
  // Throws instead of ending the test process, so that a test could catch the exit; [[noreturn]]
  // holds because a throw is not a return.
  [[noreturn]] void Exit(int status) override { throw ProcessExited{status}; }
  void BeginLeaving() override {
    if (on_leaving) on_leaving();
  }
  void Pause(std::chrono::milliseconds) override {}
};

// Keys read together (R and Ctrl+C in one batch): the break is taken before any key of the
// batch shows to the program, so that the program never acts on those keys without it.
TEST(HostBatchTest, ABreakInABatchIsTakenBeforeItsKeysShow) {
  struct Case {
    std::vector<KeyPress> batch;
    std::vector<std::string> keys;  // what the program then polls
  };
  const KeyPress ctrl_c{3, 46, sb::kCtrl};
  // Each Ctrl+C is taken out of the batch wherever it stands, the other keys keep their order, and
  // two breaks in one batch still run the handler once.
  const Case cases[] = {
      {{{'r', 19, 0}, ctrl_c}, {"r"}},
      {{ctrl_c, {'r', 19, 0}}, {"r"}},
      {{{'r', 19, 0}, ctrl_c, {'x', 45, 0}, ctrl_c}, {"r", "x"}},
  };
  for (const Case& c : cases) {
    testing::ScriptedClock clock;
    testing::FakeKeyboard keyboard;
    PeekingProcess process;
    Host host(clock, keyboard, process);
    host.StartProgram();
    int breaks = 0;
    host.ArmBreakKey([&] { ++breaks; });
    // A text that no key here gives, so that a BeginLeaving that never ran fails the check below
    // instead of passing as an empty poll.
    std::string seen_at_break = "(never)";
    // This poll runs inside OnKeyPresses and must find nothing: with R already queued it would see
    // "r" and also take it away from the program.
    process.on_leaving = [&] { seen_at_break = host.PollKey(); };
    host.OnKeyPresses(c.batch);
    EXPECT_EQ(seen_at_break, "") << c.batch.size();
    for (const std::string& key : c.keys) EXPECT_EQ(host.PollKey(), key);
    EXPECT_EQ(host.PollKey(), "");
    host.CheckEvents();
    EXPECT_EQ(breaks, 1);
  }
}

TEST_F(HostTest, PollKeyDropRules) {
  struct Case {
    KeyPress press;
    std::string text;
  };
  // Code 0 with a known scan gives two bytes, a zero and the scan: 59 is ';'. The length 2 is
  // spelled out because a string made from the bare literal would stop at the zero byte. Code 0
  // with scan 0 or 141 gives nothing.
  const Case cases[] = {
      {{'r', 19, 0}, "r"},
      {{kDroppedCode, 0, 0}, ""},
      {{0, 59, 0}, std::string("\0;", 2)},          // F1
      {{0, 124, sb::kAlt}, std::string("\0|", 2)},  // Alt+5
      {{0, 97, sb::kCtrl}, std::string("\0a", 2)},  // Ctrl+F4
      {{0, 141, sb::kCtrl}, ""},                    // Ctrl+Up: no such special key
      {{0, 0, 0}, ""},
      {{27, 1, 0}, "\x1b"},
      {{255, 0, 0}, "\xff"},
  };
  for (const Case& c : cases) {
    host.OnKeyPress(c.press);
    EXPECT_EQ(host.PollKey(), c.text) << int(c.press.code) << "/" << int(c.press.scan);
  }
  // A dropped key does not hide the one behind it.
  host.OnKeyPress({kDroppedCode, 0, 0});
  host.OnKeyPress({0, 141, 0});
  host.OnKeyPress({'x', 45, 0});
  // One poll must skip both dropped keys; an empty result here would look as if no key were
  // waiting.
  EXPECT_EQ(host.PollKey(), "x");
  EXPECT_EQ(host.PollKey(), "");
}

TEST(HostToUpperTest, OnlyAsciiSmallLettersChange) {
  struct Case {
    std::string in, out;
  };
  // The bytes just outside the letter ranges, '`', '{' and '@', stay. The scan byte of a two-byte
  // key is not spared: 97 ('a') becomes 65 ('A').
  const Case cases[] = {
      {"r", "R"},         {"R", "R"}, {std::string("\0a", 2), std::string("\0A", 2)},
      {"\x82", "\x82"},  // é stays
      {"az{`@", "AZ{`@"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Host::ToUpper(c.in), c.out);
}

TEST_F(HostTest, KeyQueueKeepsTypingOrderAndDropsWhenFull) {
  // The ten presses beyond the capacity are the ones lost. If the oldest were dropped instead, the
  // first poll would give 'k', not 'a'.
  for (std::size_t i = 0; i < KeyQueue::kCapacity + 10; ++i) {
    host.OnKeyPress({static_cast<std::uint8_t>('a' + i % 26), 0, 0});
  }
  for (std::size_t i = 0; i < KeyQueue::kCapacity; ++i) {
    ASSERT_EQ(host.PollKey(), std::string(1, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(host.PollKey(), "");
}

TEST(HostRedirectedTest, EachPollTakesTheNextByteAndTheEndEndsTheProgram) {
  TestHost t;
  t.keyboard.console = false;
  // kNoByte gives an empty string, while a real zero byte gives a string of length 1, so the
  // program can tell the two apart.
  t.keyboard.bytes = {'R', KeyboardDevice::kNoByte, 0};
  t.host.StartProgram();
  EXPECT_EQ(t.keyboard.watcher_starts, 1);  // for interrupt requests
  EXPECT_EQ(t.host.PollKey(), "R");
  EXPECT_EQ(t.host.PollKey(), "");  // a pipe with no byte yet
  EXPECT_EQ(t.host.PollKey(), std::string(1, '\0'));
  try {
    t.host.PollKey();
    FAIL() << "the end of input must end the program";
  } catch (const ProcessExited& e) {
    EXPECT_EQ(e.status, 0);
  }
}

TEST(HostLifecycleTest, StartRestartAndEndRunTheirHooksInOrder) {
  TestHost t;
  std::vector<std::string> log;
  t.host.AddResetHook([&] { log.push_back("reset1"); });
  t.host.AddResetHook([&] { log.push_back("reset2"); });
  t.host.AddReleaseHook([&] { log.push_back("release1"); });
  t.host.AddReleaseHook([&] { log.push_back("release2"); });
  // Kept outside the body, which Run calls again after RestartProgram, to tell the two passes
  // apart.
  int runs = 0;
  try {
    t.host.Run([&] {
      t.host.StartProgram();
      log.push_back("main" + std::to_string(++runs));
      if (runs == 1) {
        t.host.OnKeyPress({'k', 37, 0});
        t.host.ArmBreakKey([] {});
        t.host.RestartProgram();
      }
      EXPECT_EQ(t.host.PollKey(), "k");       // typed ahead, survives the restart
      t.host.OnKeyPress({3, 46, sb::kCtrl});  // no longer armed: an ordinary key
      EXPECT_EQ(t.host.PollKey(), "\x03");
      t.host.EndProgram();
    });
  } catch (const ProcessExited& e) {
    EXPECT_EQ(e.status, 0);
  }
  const std::vector<std::string> expected = {"reset1", "reset2", "main1",    "reset1",
                                             "reset2", "main2",  "release1", "release2"};
  EXPECT_EQ(log, expected);
  // StartProgram ran twice but started the watcher once: a restart leaves it running, and only the
  // end stops it.
  EXPECT_EQ(t.keyboard.watcher_starts, 1);
  EXPECT_EQ(t.keyboard.watcher_stops, 1);
}

// The watcher takes a break between the program's last poll and its restart (R and Ctrl+C in
// one batch at the prompt): the restart does not undo it, the break-key handler ends the program.
TEST(HostLifecycleTest, ABreakTakenBeforeARestartEndsTheProgram) {
  struct Case {
    const char* name;
    void (*take)(Host&);
  };
  const Case cases[] = {
      {"the key",
       [](Host& host) {
         host.OnKeyPress({3, 46, sb::kCtrl});
       }},
      {"a request", [](Host& host) { EXPECT_TRUE(host.OnBreakRequest()); }},
  };
  for (const Case& c : cases) {
    TestHost t;
    int runs = 0;
    int breaks = 0;
    try {
      t.host.Run([&] {
        t.host.StartProgram();
        ++runs;
        t.host.ArmBreakKey([&] {
          ++breaks;
          t.host.EndProgram();
        });
        t.host.CheckEvents();
        if (runs == 1) {
          t.host.OnKeyPress({'r', 19, 0});
          EXPECT_EQ(t.host.PollKey(), "r");
          c.take(t.host);
          // The handler must run between this call and a second pass. Its EndProgram throws
          // ProcessExited, so the body is not entered again and runs stays 1.
          t.host.RestartProgram();
        }
        // Ends a second pass too, so that a restart that wrongly went through fails on the counts
        // instead of looping.
        t.host.EndProgram();
      });
    } catch (const ProcessExited& e) {
      EXPECT_EQ(e.status, 0) << c.name;
    }
    EXPECT_EQ(runs, 1) << c.name << ": no second run";
    EXPECT_EQ(breaks, 1) << c.name;
  }
}

TEST(HostErrorTest, ArmedHandlerRunsAtTopLevelAndTheStepIsNotResumed) {
  TestHost t;
  std::vector<std::string> log;
  try {
    t.host.Run([&] {
      t.host.StartProgram();
      t.host.ArmErrorHandler([&] { log.push_back("handler"); });
      log.push_back("before");
      t.host.ReportError(ErrorCode::kIllegalFunctionCall, "Test");
    });
  } catch (const ProcessExited& e) {
    EXPECT_EQ(e.status, 0);
  }
  // A second "before" would mean that the body was started again after the error.
  EXPECT_EQ(log, (std::vector<std::string>{"before", "handler"}));
}

TEST(HostErrorTest, FailureInsideTheHandlerTakesTheDefaultReaction) {
  TestHost t;
  RecordingMessages messages;
  t.host.SetMessageOutput(&messages);
  t.keyboard.console = false;  // redirected: no "Hit any key" wait
  try {
    t.host.Run([&] {
      t.host.StartProgram();
      // The handler fails with an error of its own and must not be entered again for it, or it
      // would report without end. Only this second error is written, since the first one went to
      // the handler.
      t.host.ArmErrorHandler(
          [&] { t.host.ReportError(ErrorCode::kOutOfStringSpace, "RepeatChar"); });
      t.host.ReportError(ErrorCode::kIllegalFunctionCall, "MoveCursor");
    });
  } catch (const ProcessExited& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(messages.text, "<start>Out of string space in RepeatChar<end>");
}

TEST(HostErrorTest, DefaultReactionOnATerminalWaitsForOneFreshKey) {
  TestHost t;
  RecordingMessages messages;
  t.host.SetMessageOutput(&messages);
  t.host.StartProgram();
  t.host.OnKeyPress({'a', 30, 0});  // typed ahead: discarded, not taken as the answer
  std::atomic<bool> ended{false};
  // Declared outside EXPECT_THROW so that it can be joined afterwards. ReportError holds the test
  // thread until a key comes, so the presses need a thread of their own.
  std::thread typist;
  EXPECT_THROW(
      {
        // The keys typed ahead go once the line is written, so a key may have to come twice.
        typist = std::thread([&] {
          while (!messages.prompted.load()) std::this_thread::yield();
          while (!ended.load()) {
            t.host.OnKeyPress({'z', 44, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
        try {
          t.host.ReportError(ErrorCode::kIllegalFunctionCall, "SetColors");
        } catch (const ProcessExited&) {
          // Stops the typist, then passes the exit on for EXPECT_THROW to see.
          ended.store(true);
          throw;
        }
      },
      ProcessExited);
  // Set here as well for the case that ReportError returned or threw something else: the typist
  // would go on pressing keys and the join would hang.
  ended.store(true);
  typist.join();
  EXPECT_EQ(messages.text,
            "<start>Illegal function call in SetColors<end><start>Hit any key to return to "
            "system<end>");
  EXPECT_EQ(t.process.pauses, 1);
}

}  // namespace
}  // namespace kestrelon::host
