#include "host/posix/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/posix/pty_process.h"
#include "support/sanitized.h"

namespace kestrelon::host::posix {
namespace {

using namespace std::chrono_literals;
using testing::PtyProcess;

using testing::kSanitized;

// Generous: the machine may be busy, and sanitizers are slow.
constexpr auto kWait = 15s;
// How long to watch for something that must not happen.
constexpr auto kQuiet = 600ms;
// How soon a way out must come whatever the output does, with room for a busy machine.
constexpr auto kWayOutPromise = 500ms;
constexpr std::chrono::milliseconds kWayOutBound = kSanitized ? 4 * kWayOutPromise : 700ms;

// ---------------------------------------------------------------------------------------
// The terminal in this process, on a pty pair the test opens.

class RecordingSink final : public KeySink {
 public:
  // Called on the terminal's reader thread while the test waits on its own, so the key and the
  // thread's id are stored under one lock before the waiting test is woken.
  void OnKeyPress(KeyPress press) override {
    std::lock_guard lock(mutex_);
    keys_.push_back(press);
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
  }
  // Agrees to a break request without recording it. The \x03 typed in these tests is expected
  // among the key presses instead.
  bool OnBreakRequest() override { return true; }

  // The keys once there are at least n of them, or what came within the wait.
  std::vector<KeyPress> WaitForKeys(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so keys that came before the call count too. At
    // the time limit the shorter list is returned, and the caller's comparison shows what is
    // missing.
    changed_.wait_for(lock, kWait, [&] { return keys_.size() >= n; });
    return keys_;
  }
  // The thread that delivered the latest key, or a default id while there has been none.
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyPress> keys_;
  std::thread::id thread_;
};

// Owns both ends of a pseudo-terminal. The slave end serves as the terminal's input and output,
// and because the pair keeps it open itself, the modes can still be read after the PosixTerminal
// is destroyed.
class PtyPair {
 public:
  PtyPair() {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, so closing the master
    // later does not send the test a SIGHUP. O_CLOEXEC keeps both ends out of programs that other
    // tests spawn.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    // The slave can be opened only after the grant and the unlock, in this order.
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
  }
  ~PtyPair() {
    if (slave >= 0) close(slave);
    CloseMaster();
  }
  // Hangs up the terminal as a closed window would. Setting master to -1 keeps the destructor from
  // closing the same number again, which may by then belong to another file.
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads what the terminal side wrote until it holds text, or the wait ends.
  std::string ReadUntil(std::string_view text, std::chrono::milliseconds wait = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Polls in slices of 20 ms so that the deadline is checked even when nothing arrives. Received
    // bytes add up over calls: text that came earlier is found at once, and the result holds
    // everything read since the pair was opened.
    while (received.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return received;
  }
  // Reads the modes through the slave as text, so that two states can be compared as a whole.
  std::string Modes() const {
    termios mode{};
    tcgetattr(slave, &mode);
    return PtyProcess::TermiosText(mode);
  }

  // For both ends, -1 means not open.
  int master = -1;
  int slave = -1;
  std::string received;
};

// StartWatcher is what changes the modes and StopWatcher gives them back. A second stop and the
// destructor must leave the restored modes alone.
TEST(PosixTerminalTest, RawModeWhileWatchingThenExactRestore) {
  PtyPair pty;
  const std::string before = pty.Modes();
  termios original{};
  tcgetattr(pty.slave, &original);
  RecordingSink sink;
  {
    PosixTerminal terminal(pty.slave, pty.slave);
    EXPECT_TRUE(terminal.IsInteractive());
    terminal.StartWatcher(sink);
    termios raw{};
    tcgetattr(pty.slave, &raw);
    // Without ICANON keys arrive before Enter is pressed, without ECHO they are not shown, and
    // without ISIG Ctrl+C arrives as byte 3 instead of raising SIGINT.
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // With IXON the driver would keep Ctrl+S and Ctrl+Q for flow control, and with ICRNL Enter
    // would arrive as 10 instead of 13.
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_oflag, original.c_oflag);  // output looks the same
    // VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no timer.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    terminal.StopWatcher();
    EXPECT_EQ(pty.Modes(), before);
    terminal.StopWatcher();
    EXPECT_EQ(pty.Modes(), before);
  }
  EXPECT_EQ(pty.Modes(), before);
}

// Covers plain bytes, a sequence cut in two between writes, a control byte and a lone Esc, all in
// one stream so that the order is checked as well.
TEST(PosixTerminalTest, KeysArriveInTypingOrderOnTheReaderThread) {
  PtyPair pty;
  RecordingSink sink;
  PosixTerminal terminal(pty.slave, pty.slave);
  terminal.StartWatcher(sink);
  pty.Type("a\x1bOP");
  // The sequence breaks off before its last letter, which comes with the next write. The 5 is 1
  // plus 4 for Ctrl, so together with the D it must give one Ctrl+Left, {0, 115, 4}, and no
  // separate keys.
  pty.Type("\x1b[1;5");
  pty.Type("D\x03");
  pty.Type("\x1b");  // Esc alone: it comes once the Esc timeout has passed
  const std::vector<KeyPress> expected = {
      {'a', 30, 0}, {0, 59, 0}, {0, 115, 4}, {3, 46, 4}, {27, 1, 0}};
  EXPECT_EQ(sink.WaitForKeys(expected.size()), expected);
  EXPECT_NE(sink.thread(), std::this_thread::get_id());
  terminal.StopWatcher();
}

// The terminal asks for the keyboard flags and then for the device attributes (DA1). A flags reply
// that comes before the DA1 reply shows that the kitty protocol is known, and the flags are
// pushed.
TEST(PosixTerminalTest, KittyFlagsArePushedOnceWhenTheFlagsReplyComesFirst) {
  PtyPair pty;
  RecordingSink sink;
  PosixTerminal terminal(pty.slave, pty.slave);
  terminal.StartWatcher(sink);
  EXPECT_NE(pty.ReadUntil("\x1b[?u\x1b[c").find("\x1b[?u\x1b[c"), std::string::npos);
  // The second flags reply comes after the push has been decided and must not cause another one.
  pty.Type("\x1b[?0u\x1b[?62;c\x1b[?0u");
  EXPECT_NE(pty.ReadUntil("\x1b[>1u").find("\x1b[>1u"), std::string::npos);
  // Code 99 is 'c' and 69 is 1 + 4 + 64, that is Ctrl and Caps Lock. It comes out as character 3
  // with scan code 46 and both shift bits set.
  pty.Type("\x1b[99;69u");
  EXPECT_EQ(sink.WaitForKeys(1), (std::vector<KeyPress>{{3, 46, 4 | 64}}));
  terminal.StopWatcher();
  // Stopping the watcher must pop what was pushed. The text returned also holds all earlier
  // output, so the pushes can be counted in it.
  const std::string all = pty.ReadUntil("\x1b[<u");
  EXPECT_NE(all.find("\x1b[<u"), std::string::npos);
  // First and last occurrence at the same place means exactly one push, since the push was already
  // seen above.
  EXPECT_EQ(all.find("\x1b[>1u"), all.rfind("\x1b[>1u")) << "pushed more than once";
}

// Many terminals know DA1 but not the kitty query. The DA1 reply alone settles that there is no
// support, so nothing may be pushed or popped.
TEST(PosixTerminalTest, TerminalAnsweringOnlyDa1GetsNoKittyFlags) {
  PtyPair pty;
  RecordingSink sink;
  PosixTerminal terminal(pty.slave, pty.slave);
  terminal.StartWatcher(sink);
  pty.ReadUntil("\x1b[c");
  pty.Type("\x1b[?62;22c");
  pty.Type("\x1b[?1u");  // a late flags reply changes nothing either
  pty.Type("x");
  // The x was typed after the replies, so once it arrives they have been dealt with. That it is
  // the first key also shows that no reply byte turned into a key.
  EXPECT_EQ(sink.WaitForKeys(1), (std::vector<KeyPress>{{'x', 45, 0}}));
  terminal.StopWatcher();
  // The pop must not come, so this call normally lasts the whole quiet time and gathers all the
  // output for the two checks.
  const std::string all = pty.ReadUntil("\x1b[<u", kQuiet);
  EXPECT_EQ(all.find("\x1b[>1u"), std::string::npos);
  EXPECT_EQ(all.find("\x1b[<u"), std::string::npos);
}

// A reply that stops in the middle must not be given up as quickly as a lone Esc, or its remaining
// characters would arrive as typed keys.
TEST(PosixTerminalTest, ReplySplitBySlowLinkLeavesNoStrayKeys) {
  PtyPair pty;
  RecordingSink sink;
  PosixTerminal terminal(pty.slave, pty.slave);
  terminal.StartWatcher(sink);
  pty.ReadUntil("\x1b[c");
  // The DA1 reply is cut between the 6 and the 2. Were the first piece given up during the pause,
  // stray characters would reach the sink ahead of the x.
  pty.Type("\x1b[?0u\x1b[?6");
  // Far longer than the Esc timeout, well within the one for replies.
  std::this_thread::sleep_for(150ms);
  pty.Type("2;c");
  pty.Type("x");
  EXPECT_EQ(sink.WaitForKeys(1), (std::vector<KeyPress>{{'x', 45, 0}}));
  terminal.StopWatcher();
}

// The normal end while the answers are on a slow link: it waits for them, reads them up to the
// sentinel's end and leaves what was typed after them for the shell; where no frame was drawn it
// also erases the probe's glyphs and puts the cursor back.
TEST(PosixTerminalTest, NormalEndDropsTheLateRepliesAndErasesAnUncoveredProbe) {
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "a frame drawn" : "no frame yet");
    PtyPair pty;
    RecordingSink sink;
    PosixTerminal terminal(pty.slave, pty.slave);
    terminal.StartWatcher(sink);
    pty.ReadUntil(TerminalInput::kKittyQuery);
    if (drawn) {
      terminal.AddRestoreSequence("\x1b[?25h");  // as the screen does with its first frame
      terminal.Write("frame");
    }
    std::thread link([&] {
      std::this_thread::sleep_for(100ms);
      pty.Type("\x1b[2;2R\x1b[3;2R\x1b[?62;22cz");
    });
    terminal.StopWatcher();
    link.join();
    // The modes are given back: the queue, read as the shell would, holds the typed key alone.
    termios mode{};
    tcgetattr(pty.slave, &mode);
    termios raw = mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(pty.slave, TCSANOW, &raw);
    char left[64];
    const ssize_t n = read(pty.slave, left, sizeof left);
    tcsetattr(pty.slave, TCSANOW, &mode);
    EXPECT_EQ(std::string(left, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "z");
    EXPECT_TRUE(sink.WaitForKeys(0).empty()) << "no key of the replies";
    const std::string shown = pty.ReadUntil(TerminalInput::kProbePutBack, drawn ? kQuiet : kWait);
    EXPECT_EQ(shown.find(TerminalInput::kProbePutBack) != std::string::npos, !drawn);
  }
}

// Four threads write to one terminal at once, and every Write must come out in one piece, so that
// an escape sequence is never split by another writer's bytes.
TEST(PosixTerminalTest, WritersNeverInterleave) {
  PtyPair pty;
  termios raw{};
  tcgetattr(pty.slave, &raw);
  // Raw mode switches off output processing, so the bytes read at the master can be compared with
  // those written, one for one.
  cfmakeraw(&raw);
  tcsetattr(pty.slave, TCSANOW, &raw);
  constexpr int kWriters = 4;
  constexpr int kChunks = 300;
  std::vector<std::string> chunks;
  for (int w = 0; w < kWriters; ++w) {
    // A cursor move of 6 bytes and 60 equal letters, 66 bytes for each writer. The row number
    // differs between writers, so no chunk can be mistaken for another.
    chunks.push_back("\x1b[" + std::to_string(w + 1) + ";1H" +
                     std::string(60, static_cast<char>('a' + w)));
  }
  PosixTerminal terminal(pty.slave, pty.slave);
  std::string received;
  std::atomic<bool> done{false};
  // The master must be read while the writers run: they send 79,200 bytes (66 * 4 * 300), and once
  // the pty's buffer was full they would block and the joins below would never return.
  std::thread reader([&] {
    char buffer[8192];
    for (;;) {
      pollfd p{pty.master, POLLIN, 0};
      // A silence of 200 ms ends the loop only once the writers are done. Before that it may just
      // mean that the machine is busy.
      if (poll(&p, 1, 200) != 1) {
        if (done.load()) break;
        continue;
      }
      const ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kChunks; ++i) terminal.Write(chunks[w]);
    });
  }
  for (std::thread& t : writers) t.join();
  done.store(true);
  reader.join();
  ASSERT_EQ(received.size(), chunks[0].size() * kWriters * kChunks);
  // Walks the stream chunk by chunk. Each position must start a complete chunk of some writer, so
  // a single foreign byte inside a chunk stops the walk at that place.
  for (std::size_t at = 0; at < received.size();) {
    bool matched = false;
    for (const std::string& chunk : chunks) {
      if (received.compare(at, chunk.size(), chunk) == 0) {
        at += chunk.size();
        matched = true;
        break;
      }
    }
    ASSERT_TRUE(matched) << "interleaved at byte " << at;
  }
}

// With the master closed, writes to the slave fail. Write must neither report that to its caller
// nor keep trying, and the time limit would show a retry that goes on too long.
TEST(PosixTerminalTest, WritesAfterTheTerminalHasGoneAreDroppedQuietly) {
  PtyPair pty;
  PosixTerminal terminal(pty.slave, pty.slave);
  terminal.Write("before\n");
  pty.CloseMaster();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) terminal.Write(std::string(1000, 'x'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
}

// Handing over never waits, even with the output taking nothing: what piles up beyond the
// limit is dropped before any of it went out, and the reader is asked to draw everything anew.
TEST(PosixTerminalTest, WhatPilesUpForAStalledOutputIsDroppedAndDrawnAnew) {
  // Before the terminal, whose reader may run the handler until it is gone.
  std::mutex mutex;
  std::condition_variable called;
  int redraws = 0;
  PtyPair pty;  // nobody reads the master: the pty fills and the writer waits
  PosixTerminal terminal(pty.slave, pty.slave);
  terminal.SetResizeHandler([&] {
    std::lock_guard lock(mutex);
    ++redraws;
    called.notify_all();
  });
  const std::string block(4096, 'x');
  constexpr std::size_t kHandedOver = 4 * PosixTerminal::kMostHandedOver;
  for (std::size_t sent = 0; sent < kHandedOver; sent += block.size()) terminal.Write(block);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(called.wait_for(lock, kWait, [&] { return redraws > 0; }));
  }
  const std::string received = pty.ReadUntil("never sent", kQuiet);
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), kHandedOver / 2) << "nothing was dropped";
}

TEST(PosixTerminalTest, SizeComesFromTheTerminalAndIs25By80Otherwise) {
  PtyPair pty;
  winsize ws{};
  ws.ws_row = 43;
  ws.ws_col = 132;
  // The size set at the master is the one the slave reports, so this plays a window of 43 rows.
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  {
    PosixTerminal terminal(pty.slave, pty.slave);
    EXPECT_EQ(terminal.GetSize().rows, 43);
    EXPECT_EQ(terminal.GetSize().columns, 132);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // A pipe has no window size and is no terminal, so the default of 25 by 80 applies.
    PosixTerminal terminal(fds[0], fds[1]);
    EXPECT_FALSE(terminal.IsInteractive());
    EXPECT_EQ(terminal.GetSize().rows, 25);
    EXPECT_EQ(terminal.GetSize().columns, 80);
  }
  close(fds[0]);
  close(fds[1]);
}

// Redirected input has three outcomes: a byte, nothing yet, and the end. ReadByte must return at
// once in each case, and only WaitReadable may wait.
TEST(PosixTerminalTest, RedirectedInputGivesBytesThenEndAndNeverWaits) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PosixTerminal terminal(fds[0], STDOUT_FILENO);
  EXPECT_FALSE(terminal.IsInteractive());
  EXPECT_EQ(terminal.ReadByte(), KeyboardDevice::kNoByte);
  // 0xff must come back as 255. Sign-extended it would be -1 and could be mistaken for one of the
  // special results.
  ASSERT_EQ(write(fds[1], "a\xff", 2), 2);
  terminal.WaitReadable();
  EXPECT_EQ(terminal.ReadByte(), 'a');
  EXPECT_EQ(terminal.ReadByte(), 0xff);
  EXPECT_EQ(terminal.ReadByte(), KeyboardDevice::kNoByte);
  close(fds[1]);
  // Closing the write end counts as readable, otherwise this wait would never return.
  terminal.WaitReadable();
  EXPECT_EQ(terminal.ReadByte(), KeyboardDevice::kEndOfInput);
  // The end of input stays: asking again gives it again.
  EXPECT_EQ(terminal.ReadByte(), KeyboardDevice::kEndOfInput);
  close(fds[0]);
}

// Added sequences are only remembered, and Restore writes them newest first, as nested changes
// have to be undone. Neither the second Restore nor the destructor may write them again.
TEST(PosixTerminalTest, RestoreReplaysTheSequencesNewestFirstOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    PosixTerminal terminal(STDIN_FILENO, fds[1]);
    terminal.AddRestoreSequence("\x1b[?25h");
    terminal.AddRestoreSequence("\x1b[?7h");
    terminal.AddRestoreSequence("\x1b[0m");
    terminal.Write("body");
    terminal.Restore();
    terminal.Restore();
  }
  // The last write end must be closed before reading, or the loop below would wait for more
  // instead of getting 0.
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(fds[0]);
  EXPECT_EQ(out, "body\x1b[0m\x1b[?7h\x1b[?25h");
}

// No watcher is started here: setting the handler alone must be enough for resizes to be noticed.
TEST(PosixTerminalTest, ResizeHandlerRunsOnTheReaderThread) {
  PtyPair pty;
  PosixTerminal terminal(pty.slave, pty.slave);
  std::mutex mutex;
  std::condition_variable called;
  std::thread::id handler_thread;
  terminal.SetResizeHandler([&] {
    // Locking a mutex is allowed here because the handler runs on an ordinary thread, not inside
    // the signal handler, where it could deadlock.
    std::lock_guard lock(mutex);
    handler_thread = std::this_thread::get_id();
    called.notify_all();
  });
  ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
  std::unique_lock lock(mutex);
  // The handler may have run before this lock was taken. The id stored by it tells, so the
  // notification cannot be missed.
  EXPECT_TRUE(called.wait_for(lock, kWait, [&] { return handler_thread != std::thread::id(); }));
  EXPECT_NE(handler_thread, std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------
// The real host layer in a program of its own, in a pseudo-terminal the test plays.

std::string HarnessPath() { return std::string(KESTRELON_HARNESS_DIR) + "/host_harness"; }

class HarnessTest : public ::testing::Test {
 protected:
  void TearDown() override { ExpectNoSanitizerReport(); }

  // A data race or leak in a child shows only in what it wrote.
  void ExpectNoSanitizerReport() {
    if (process_ && !sanitizer_may_report_) {
      EXPECT_EQ(process_->output().find("Sanitizer"), std::string::npos) << process_->output();
      EXPECT_EQ(process_->output().find("runtime error"), std::string::npos) << process_->output();
    }
  }

  // options.argv, when given, runs the harness: a wrapper that execs the arguments after it.
  PtyProcess& Start(const std::string& mode = "keys",
                    PtyProcess::Options options = PtyProcess::Options{}, bool shared = false) {
    ExpectNoSanitizerReport();
    options.argv.insert(options.argv.end(), {HarnessPath(), mode});
    if (shared) options.argv.emplace_back("shared");
    std::string error;
    process_ = PtyProcess::Spawn(options, &error);
    if (!process_) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return *process_;
  }

  // Waits for "ready"; afterwards output() from ready_at() on is what came after it.
  void WaitReady() {
    ASSERT_TRUE(process_->WaitForOutput("ready", kWait))
        << PtyProcess::Printable(process_->output());
    // Text before this point, such as the terminal queries, is left out of later searches.
    ready_at_ = process_->output().find("ready");
  }

  void ExpectLine(const std::string& line) {
    // The line end is part of the search, so that "key 9" is not found in "key 97". It is CR LF
    // because the terminal driver adds the CR on output.
    EXPECT_TRUE(process_->WaitForOutput(line + "\r\n", kWait, ready_at_))
        << "no line \"" << line << "\" in " << PtyProcess::Printable(process_->output());
  }

  // The end of the program, which must come within the wait.
  PtyProcess::Status Ended() {
    const auto status = process_->WaitExit(kWait);
    if (!status) {
      ADD_FAILURE() << "still running; output " << PtyProcess::Printable(process_->output());
      return {};
    }
    return *status;
  }

  // An end by a signal fails here as well, even though no exit code was given.
  void ExpectExitedWithZero() {
    const PtyProcess::Status status = Ended();
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }

  void ExpectTermiosAsBefore() {
    EXPECT_EQ(PtyProcess::TermiosText(process_->Termios()),
              PtyProcess::TermiosText(process_->initial_termios()));
  }

  std::string After() const { return process_->output().substr(ready_at_); }

  std::unique_ptr<PtyProcess> process_;
  std::size_t ready_at_ = 0;
  // Set by a test whose child is expected to make a sanitizer report. It is to be set after Start,
  // which still uses the old value to judge the previous process.
  bool sanitizer_may_report_ = false;
};

TEST_F(HarnessTest, InputFromDevNullEndsAtTheFirstPollWithStatusZero) {
  PtyProcess::Options options;
  options.stdin_kind = PtyProcess::Stdin::kDevNull;
  PtyProcess& p = Start("keys", options);
  ExpectExitedWithZero();
  EXPECT_EQ(p.output().find("key"), std::string::npos);
  EXPECT_NE(p.output().find("release"), std::string::npos);  // ended through EndProgram
  ExpectTermiosAsBefore();
}

TEST_F(HarnessTest, PipedInputGivesOneKeyPerByteAndWaitsWithoutEnding) {
  PtyProcess::Options options;
  options.stdin_kind = PtyProcess::Stdin::kPipe;
  PtyProcess& p = Start("keys", options);
  WaitReady();
  // Gives the harness time to end wrongly on the empty pipe before it is checked to be still
  // running.
  p.ReadFor(kQuiet);
  EXPECT_TRUE(p.running()) << "an empty pipe is no end of input";
  // Each byte is a key of its own: 97, 3 and 27. The Esc byte is not held back as the possible
  // start of a sequence.
  ASSERT_TRUE(p.WriteStdin("a\x03\x1b"));
  ExpectLine("key 97");
  ExpectLine("key 3");  // no break key from redirected input
  ExpectLine("key 27");
  // The closed pipe ends the harness, so no q is needed.
  p.CloseStdin();
  ExpectExitedWithZero();
}

TEST_F(HarnessTest, TypeAheadIsThereForTheFirstPollKey) {
  PtyProcess::Options options;
  options.type_ahead = "xy";
  PtyProcess& p = Start("keys", options);
  WaitReady();
  ExpectLine("key 120");
  ExpectLine("key 121");
  EXPECT_LT(p.output().find("key 120"), p.output().find("key 121"));
  p.Write("q");
  ExpectExitedWithZero();
  ExpectTermiosAsBefore();
}

TEST_F(HarnessTest, CtrlCWithTheBreakKeyArmedRunsTheHandler) {
  PtyProcess& p = Start();
  WaitReady();
  p.Write("\x03");
  ExpectLine("break");
  EXPECT_EQ(After().find("key 3"), std::string::npos);
  ASSERT_TRUE(p.Signal(SIGINT));  // an interrupt from outside counts as the break key too
  // The search starts one character after the latest "break" begins, so only a new one can match.
  EXPECT_TRUE(p.WaitForOutput("break", kWait, p.output().rfind("break") + 1));
  EXPECT_TRUE(p.running());
  p.Write("q");
  ExpectLine("release");
  ExpectExitedWithZero();
  ExpectTermiosAsBefore();
}

// With the break key unarmed, the typed byte 3 is an ordinary key, while a SIGINT from outside
// still ends the program in the orderly way, with status 0 and the modes given back.
TEST_F(HarnessTest, WithoutTheBreakKeyCtrlCIsAKeyAndSigintEnds) {
  PtyProcess& p = Start("nobreak");
  WaitReady();
  p.Write("\x03");
  ExpectLine("key 3");
  ASSERT_TRUE(p.Signal(SIGINT));
  ExpectExitedWithZero();
  ExpectTermiosAsBefore();
}

TEST_F(HarnessTest, KittyDetectionCostsNothingOnATerminalAnsweringOnlyDa1) {
  PtyProcess& p = Start();
  ASSERT_TRUE(p.WaitForOutput("\x1b[?u\x1b[c", kWait));
  // No reply has been sent yet, so reaching "ready" shows that the start does not wait for the
  // terminal's answer.
  WaitReady();
  p.Write("\x1b[?62;22c");
  p.Write("a");
  ExpectLine("key 97");
  p.Write("q");
  ExpectExitedWithZero();
  EXPECT_EQ(p.output().find("\x1b[>1u"), std::string::npos);
  EXPECT_EQ(p.output().find("\x1b[<u"), std::string::npos);
  ExpectTermiosAsBefore();
}

TEST_F(HarnessTest, KittyTerminalGetsFlagsPushedAndPoppedAtTheEnd) {
  PtyProcess& p = Start();
  ASSERT_TRUE(p.WaitForOutput("\x1b[?u\x1b[c", kWait));
  WaitReady();
  p.Write("\x1b[?0u\x1b[?62;c");
  ASSERT_TRUE(p.WaitForOutput("\x1b[>1u", kWait));
  p.Write("\x1b[99;69u");  // Ctrl+C with Caps Lock: an ordinary key
  ExpectLine("key 3");
  // Here 5 is 1 + 4, Ctrl without a lock key, which is the break key. The 69 above carries Caps
  // Lock as well and is not.
  p.Write("\x1b[99;5u");
  ExpectLine("break");
  p.Write("\x1b[1;3P");  // Alt+F1
  ExpectLine("key 0 104");
  p.Write("q");
  ExpectExitedWithZero();
  const std::string& out = p.output();
  // The search for the pop starts at the push, so a pop that came too early does not count.
  EXPECT_NE(out.find("\x1b[<u", out.find("\x1b[>1u")), std::string::npos) << "no pop";
  ExpectTermiosAsBefore();
}

TEST_F(HarnessTest, SigtermAfterTheKittyPushPopsTheFlags) {
  PtyProcess& p = Start();
  WaitReady();
  p.Write("\x1b[?1u\x1b[?62;c");
  ASSERT_TRUE(p.WaitForOutput("\x1b[>1u", kWait));
  const std::size_t pushed = p.output().find("\x1b[>1u");
  ASSERT_TRUE(p.Signal(SIGTERM));
  ExpectExitedWithZero();
  EXPECT_NE(p.output().find("\x1b[<u", pushed), std::string::npos);
  ExpectTermiosAsBefore();
}

TEST_F(HarnessTest, CrashRestoresTheTerminalAndDiesByTheSignal) {
  struct Crash {
    const char* mode;
    int sig;
  };
  for (const Crash& c : {Crash{"crash:abort", SIGABRT}, Crash{"crash:terminate", SIGABRT},
                         Crash{"crash:segv", SIGSEGV}}) {
    SCOPED_TRACE(c.mode);
    PtyProcess& p = Start(c.mode);
    // Set only after Start has checked the process of the round before with that round's value.
    sanitizer_may_report_ = kSanitized && c.sig == SIGSEGV;
    WaitReady();
    p.Write("x");
    const PtyProcess::Status status = Ended();
    if (kSanitized && c.sig == SIGSEGV) {
      // The sanitizer's own handler, which ours hands the signal on to, reports and exits.
      EXPECT_TRUE(status.signal == c.sig || (status.exited && status.code != 0))
          << status.Describe();
    } else {
      EXPECT_EQ(status.signal, c.sig) << status.Describe();
    }
    // The modes must be back although the process died by a signal and never reached its normal
    // end.
    ExpectTermiosAsBefore();
    EXPECT_NE(After().find("\x1b[?25h"), std::string::npos) << "restore sequence not replayed";
  }
}

// A crash whose restore is still waiting on the output when SIGTERM comes: the end waits for
// it, and the process dies by the crash's signal, not with status 0.
TEST_F(HarnessTest, SigtermDuringACrashsRestoreLeavesTheEndToTheCrash) {
  PtyProcess& p = Start("crash:abort");
  WaitReady();
  ASSERT_TRUE(p.SuspendOutput(true));  // the crash's restore waits on the output
  p.Write("x");
  // Gives the crash time to get into its restore, so that SIGTERM arrives in the middle of it.
  p.ReadFor(100ms);
  ASSERT_TRUE(p.Signal(SIGTERM));
  const PtyProcess::Status status = Ended();
  EXPECT_EQ(status.signal, SIGABRT) << status.Describe();
  ExpectTermiosAsBefore();
}

// A writer blocked on a full terminal must not hold up the end: SIGTERM still has to lead to
// status 0 and restored modes while nobody reads the output.
TEST_F(HarnessTest, SigtermEndsTheProgramWhileTheTerminalTakesNoOutput) {
  PtyProcess& p = Start("flood");
  WaitReady();
  p.PauseReading(true);
  p.Write("x");
  p.ReadFor(1s);  // the pty's buffer fills and the program's writes block
  EXPECT_TRUE(p.running());
  ASSERT_TRUE(p.Signal(SIGTERM));
  ExpectExitedWithZero();
  ExpectTermiosAsBefore();
}

// A library's message on standard error, its own or a child's, while the terminal layer owns
// the terminal: nothing of it reaches the terminal before the terminal is put back, and then
// it all follows the restore, on a line of its own, whatever the way out.
TEST_F(HarnessTest, StandardErrorComesAfterTheRestoreOnEveryWayOut) {
  struct WayOut {
    const char* mode;
    char key;  // typed after x: the end; 0: none
    int sig;   // sent after x: the end; 0: none
    const char* after_restore;
    int end_signal;  // 0: status 0
  };
  for (const WayOut& w : {
           WayOut{"keys+stderr", 'q', 0,
                  "\r\nstderr: key 120\r\nstderr: a child\r\nstderr: key 113\r\n", 0},
           WayOut{"keys+stderr", 0, SIGTERM, "\r\nstderr: key 120\r\nstderr: a child\r\n", 0},
           WayOut{"crash:abort+stderr", 0, 0, "\r\nstderr: key 120\r\nstderr: a child\r\n",
                  SIGABRT},
       }) {
    SCOPED_TRACE(std::string(w.mode) + " " + (w.key != 0 ? "key" : w.sig != 0 ? "signal" : ""));
    PtyProcess& p = Start(w.mode);
    WaitReady();
    p.Write("x");
    if (w.end_signal == 0) {
      // Told on standard error before the key's line: by now it would show.
      ExpectLine("key 120");
      EXPECT_EQ(p.output().find("stderr:"), std::string::npos) << PtyProcess::Printable(After());
    }
    if (w.key != 0) p.Write(std::string(1, w.key));
    if (w.sig != 0) {
      ASSERT_TRUE(p.Signal(w.sig));
    }
    const PtyProcess::Status status = Ended();
    if (w.end_signal == 0) {
      EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    } else {
      EXPECT_EQ(status.signal, w.end_signal) << status.Describe();
    }
    const std::string& out = p.output();
    const std::size_t restored = out.rfind("\x1b[?25h");
    ASSERT_NE(restored, std::string::npos) << PtyProcess::Printable(out);
    EXPECT_EQ(out.substr(restored + 6), w.after_restore) << PtyProcess::Printable(out);
    ExpectTermiosAsBefore();
  }
}

// Standard error that is no terminal (here a file) is the caller's: written at once, and
// nothing of it on the terminal.
TEST_F(HarnessTest, StandardErrorToAFileIsLeftAlone) {
  char path[] = "/tmp/kestrelon-stderr-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const auto file_text = [&path] {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  PtyProcess::Options options;
  options.argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", path};
  PtyProcess& p = Start("keys+stderr", options);
  WaitReady();
  p.Write("x");
  ExpectLine("key 120");
  EXPECT_EQ(file_text(), "stderr: key 120\nstderr: a child\n");
  p.Write("q");
  ExpectExitedWithZero();
  EXPECT_EQ(file_text(), "stderr: key 120\nstderr: a child\nstderr: key 113\n");
  EXPECT_EQ(p.output().find("stderr:"), std::string::npos) << PtyProcess::Printable(p.output());
  unlink(path);
}

TEST_F(HarnessTest, ResizeReachesTheHandler) {
  PtyProcess::Options options;
  options.rows = 30;
  options.columns = 90;
  PtyProcess& p = Start("keys", options);
  WaitReady();
  ExpectLine("ready 30 90");
  ASSERT_TRUE(p.Resize(40, 120));
  ExpectLine("resize 40 120");
  p.Write("q");
  ExpectExitedWithZero();
}

// A terminal that takes no output while the reader has something to send: a repaint after a
// resize or a continue, the redraw for an 8-bit terminal's answer, the kitty flags' push. The
// reader only hands it over, so the break key, SIGINT and SIGTSTP still end or stop the program
// within half a second, on the output's own description and on the one shared with the shell
// (a blocking one, as where no other can be had).
enum class WhatWaits { kResize, kContinue, kEightBitAnswer, kKittyAnswer };
enum class WayOut { kCtrlC, kSigint, kSigtstp };
using StalledCase = std::tuple<WhatWaits, WayOut, bool>;  // the last: on the shared description

class StalledOutputTest : public HarnessTest, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledOutputTest, NoWayOutWaitsForTheOutput) {
  const auto [what_waits, way_out, shared] = GetParam();
  PtyProcess::Options options;
  options.job_control = true;  // where a SIGTSTP stops the program
  PtyProcess& p = Start("endonbreak", options, shared);
  ASSERT_TRUE(p.WaitForOutput("\x1b[?u\x1b[c", kWait));  // the probe and the kitty query
  WaitReady();
  const pid_t pid = p.pid();
  ASSERT_TRUE(p.SuspendOutput(true));
  switch (what_waits) {
    case WhatWaits::kResize:
      ASSERT_TRUE(p.Resize(30, 90));
      break;
    case WhatWaits::kContinue:
      ASSERT_TRUE(p.Signal(SIGSTOP));
      for (int i = 0; i < 500 && PtyProcess::ProcessState(pid) != 'T'; ++i)
        std::this_thread::sleep_for(2ms);
      ASSERT_TRUE(p.Signal(SIGCONT));
      break;
    case WhatWaits::kEightBitAnswer:
      ASSERT_TRUE(p.Write("\x1b[2;3R"));  // the probe's two bytes took two columns
      break;
    case WhatWaits::kKittyAnswer:
      ASSERT_TRUE(p.Write("\x1b[?0u\x1b[?62;c"));
      break;
  }
  std::this_thread::sleep_for(300ms);  // the reader has what it sends in hand
  ASSERT_TRUE(p.running());
  ASSERT_NE(PtyProcess::ProcessState(pid), 'T');

  const auto asked = std::chrono::steady_clock::now();
  switch (way_out) {
    case WayOut::kCtrlC:
      ASSERT_TRUE(p.Write("\x03"));
      break;
    case WayOut::kSigint:
      ASSERT_TRUE(p.Signal(SIGINT));
      break;
    case WayOut::kSigtstp:
      ASSERT_TRUE(p.Signal(SIGTSTP));
      break;
  }
  // Ended (a zombie, being reaped or reaped by its session leader), or stopped, with the output
  // suspended.
  const auto done = [&, way_out = way_out] {
    const char state = PtyProcess::ProcessState(pid);
    return way_out == WayOut::kSigtstp ? state == 'T' : PtyProcess::HasEnded(state);
  };
  while (!done() && std::chrono::steady_clock::now() < asked + kWait) {
    std::this_thread::sleep_for(2ms);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  EXPECT_TRUE(done()) << "state " << PtyProcess::ProcessState(pid);
  EXPECT_LE(took, kWayOutBound);
  ExpectTermiosAsBefore();  // what the shell reads next comes in its own modes
  ASSERT_TRUE(p.SuspendOutput(false));
  if (way_out == WayOut::kSigtstp) {
    // Continued, it draws everything anew and goes on to the normal end.
    const std::size_t stopped_at = p.output().size();
    ASSERT_TRUE(p.Signal(SIGCONT));
    EXPECT_TRUE(p.WaitForOutput("resize ", kWait, stopped_at)) << PtyProcess::Printable(After());
    p.Write("q");
    ExpectLine("release");
  }
  ExpectExitedWithZero();
  ExpectTermiosAsBefore();
}

std::string StalledCaseName(const ::testing::TestParamInfo<StalledCase>& param) {
  constexpr const char* kWhatWaits[] = {"Resize", "Continue", "EightBitAnswer", "KittyAnswer"};
  constexpr const char* kWayOut[] = {"CtrlC", "Sigint", "Sigtstp"};
  const auto [what_waits, way_out, shared] = param.param;
  return std::string(kWhatWaits[static_cast<int>(what_waits)]) + "Then" +
         kWayOut[static_cast<int>(way_out)] + (shared ? "OnTheSharedDescription" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StalledOutputTest,
    ::testing::Combine(::testing::Values(WhatWaits::kResize, WhatWaits::kContinue,
                                         WhatWaits::kEightBitAnswer, WhatWaits::kKittyAnswer),
                       ::testing::Values(WayOut::kCtrlC, WayOut::kSigint, WayOut::kSigtstp),
                       ::testing::Bool()),
    StalledCaseName);

// CPU time of a process so far, in seconds, from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may hold spaces. Starting two
  // characters after the last ')' lands on field 3, which is where the loop begins to count.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0;
  unsigned long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  // Fields 14 and 15 count clock ticks in user and system mode. At 100 ticks a second, 30 ticks
  // are 0.3 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(HarnessTest, WaitingForAKeyUsesNoCpu) {
  for (const PtyProcess::Stdin input : {PtyProcess::Stdin::kPty, PtyProcess::Stdin::kPipe}) {
    PtyProcess::Options options;
    options.stdin_kind = input;
    PtyProcess& p = Start("keys", options);
    WaitReady();
    const double before = CpuSeconds(p.pid());
    p.ReadFor(1500ms);
    // A loop that polled without sleeping would use up to the whole 1.5 seconds, so 0.3 leaves
    // room for a slow machine and still shows busy waiting.
    EXPECT_LT(CpuSeconds(p.pid()) - before, 0.3);
    EXPECT_TRUE(p.running());
  }
}

}  // namespace
}  // namespace kestrelon::host::posix
