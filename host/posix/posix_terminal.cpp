#include "host/posix/posix_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "host/keys/terminal_input.h"
#include "host/posix/linux_console.h"
#include "host/posix/posix_signals.h"
#include "host/posix/shared_terminal.h"
#include "host/threads.h"

namespace kestrelon::host::posix {

namespace {

constexpr std::string_view kKittyPush = TerminalInput::kKittyPush;
constexpr std::string_view kKittyPop = TerminalInput::kKittyPop;

// How long a stop waits for a writer to finish its frame; a terminal that takes no output must
// not keep the program from stopping.
constexpr std::chrono::milliseconds kStopPatience{500};
// The reader thread's mark: the owner of the transitions, which never waits on the output.
thread_local bool t_owns_transitions = false;

// How soon a program in the background tries again to stop when the kernel dropped the stop (an
// orphaned process group) or the terminal is still another group's.
constexpr std::chrono::milliseconds kBackgroundRetry{100};

// The output on a file description of its own, non-blocking, so that no write waits on it in a
// way the way out cannot end, while the description shared with the shell keeps its flags. Only
// a terminal or a pipe: a file reopened would lose its offset. -1 where none can be had.
int OwnWriteDescription(int fd) {
#if defined(__linux__)
  struct stat status {};
  if (fstat(fd, &status) != 0 || !(S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
    return -1;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
#else
  static_cast<void>(fd);
  return -1;
#endif
}

termios RawMode(termios mode) {
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

}  // namespace

PosixTerminal::PosixTerminal(int input_fd, int output_fd, OutputDescription description)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_is_tty_(isatty(input_fd) == 1),
      output_is_tty_(isatty(output_fd) == 1),
      console_keyboard_(input_is_tty_ ? OpenVirtualConsole(input_fd) : nullptr) {
  int wake[2] = {-1, -1};
  int break_wake[2] = {-1, -1};
  int leave[2] = {-1, -1};
  int writer_wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(break_wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(leave, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(writer_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    for (const int fd : {wake[0], wake[1], break_wake[0], break_wake[1], leave[0], leave[1],
                         writer_wake[0], writer_wake[1]}) {
      if (fd >= 0) close(fd);
    }
    throw std::system_error(error, std::generic_category(), "a pipe");
  }
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  break_read_fd_ = break_wake[0];
  break_write_fd_ = break_wake[1];
  leave_read_fd_ = leave[0];
  leave_write_fd_ = leave[1];
  writer_wake_read_fd_ = writer_wake[0];
  writer_wake_write_fd_ = writer_wake[1];
  write_fd_ = description == OutputDescription::kOwn ? OwnWriteDescription(output_fd) : -1;
  shared_terminal::Arm({.input_fd = input_fd,
                        .output_fd = output_fd,
                        .write_fd = write_fd_ >= 0 ? write_fd_ : output_fd,
                        .leave_read_fd = leave_read_fd_,
                        .leave_write_fd = leave_write_fd_,
                        .writer_wake_fd = writer_wake_read_fd_});
  signals::Install(wake_write_fd_);
  const sigset_t reader_signals = signals::ReaderSignals();
  // Blocked before the writer starts, so that it never takes one.
  pthread_sigmask(SIG_BLOCK, &reader_signals, &caller_signal_mask_);
  try {
    writer_ = StartThread([this] { WriterLoop(); });
    EnsureThread();
  } catch (...) {
    Release();
    throw;
  }
}

PosixTerminal::~PosixTerminal() {
  Restore();
  Release();
}

void PosixTerminal::Release() {
  StopWriter();
  {
    const std::lock_guard join(writer_join_mutex_);
    if (writer_.joinable()) writer_.join();
  }
  signals::Uninstall();
  shared_terminal::Disarm();
  pthread_sigmask(SIG_SETMASK, &caller_signal_mask_, nullptr);
  for (const int fd :
       {wake_read_fd_, wake_write_fd_, break_read_fd_, break_write_fd_, leave_read_fd_,
        leave_write_fd_, writer_wake_read_fd_, writer_wake_write_fd_, write_fd_}) {
    if (fd >= 0) close(fd);
  }
}

int PosixTerminal::ReadByte() {
  return input_buffer_.Next([this](std::span<std::uint8_t> block) -> std::ptrdiff_t {
    for (;;) {
      pollfd fd{input_fd_, POLLIN, 0};
      const int ready = poll(&fd, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return 0;
      if (ready < 0 || (fd.revents & POLLNVAL) != 0) return ReadAhead::kEnded;
      const ssize_t n = read(input_fd_, block.data(), block.size());
      if (n > 0) return n;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      return ReadAhead::kEnded;  // end of file, or an error that will not go away
    }
  });
}

void PosixTerminal::WaitReadable() {
  if (input_buffer_.Ready()) return;
  pollfd fds[2] = {{input_fd_, POLLIN, 0}, {break_read_fd_, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  // Drained only after the wait, so that a break request made after the caller last looked
  // still ends the next wait.
  if ((fds[1].revents & POLLIN) != 0) {
    char drained[16];
    while (read(break_read_fd_, drained, sizeof drained) > 0) {
    }
  }
}

void PosixTerminal::StartWatcher(KeySink& sink) {
  if (!watcher_once_.First()) return;
  // Started in the background: the reader stops the process until it is in the foreground, and
  // the modes are read and set only then.
  // Checked and set under the modes lock, which a stop holds: a stop between the two cannot
  // leave raw mode set from the background.
  while (input_is_tty_) {
    while (!shared_terminal::InForeground(input_fd_)) {
      RequestForeground();
      std::this_thread::sleep_for(kBackgroundRetry);
    }
    const std::lock_guard lock(modes_mutex_);
    if (!shared_terminal::InForeground(input_fd_)) continue;
    termios current{};
    if (tcgetattr(input_fd_, &current) == 0) {
      shared_terminal::SaveModes(current);
      raw_mode_ = RawMode(current);
      raw_wanted_.store(true, std::memory_order_release);
      tcsetattr(input_fd_, TCSANOW, &raw_mode_);
    }
    break;
  }
  // The input is the reader's from the sink's publication on.
  input_.SetConsoleKeyboard(console_keyboard_.get());
  std::string query;
  if (input_is_tty_ && output_is_tty_) {
    const Size size = GetSize();
    query = input_.StartDetection(size.rows, size.columns, std::chrono::steady_clock::now());
  }
  sink_.store(&sink, std::memory_order_release);
  if (!query.empty()) Hand(query, false);
  EnsureThread();
  signals::WakeReader();
}

void PosixTerminal::StopWatcher() {
  StopThread();
  LeaveNoReplyBehind();
  PopKittyFlags();
  shared_terminal::GiveModesBack(TCSANOW);
}

void PosixTerminal::BeginLeaving() { shared_terminal::BeginLeaving(); }

void PosixTerminal::Restore() {
  shared_terminal::BeginLeaving();
  StopThread();
  // The reader has stopped: this thread owns the way out. What waits goes out first (within the
  // patience), then the writer ends; under the write lock, so that no write is half-way when the
  // terminal is closed to every other writer. A writer still inside one piece of a blocking
  // description keeps the lock: the bound was spent on it already.
  const std::unique_lock lock = StopWriter() ? LockWrites() : std::unique_lock<std::mutex>();
  const sigset_t previous = signals::HoldAsynchronous();
  shared_terminal::FinalRestore(shared_terminal::Ender::kOrdinary);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void PosixTerminal::PopKittyFlags() {
  if (shared_terminal::TakeKittyPushed()) Hand(kKittyPop, false);
}

void PosixTerminal::RequestForeground() {
  signals::Set(signals::Pending::kForeground);
  signals::WakeReader();
}

std::unique_lock<std::mutex> PosixTerminal::LockWrites() {
  // A writer waits on the output only while nothing leaves, and the way out begins with
  // leaving, so the lock is soon had; the bound is for a writer that misbehaves. (Tried in a
  // loop: the sanitizers do not follow a timed lock.)
  std::unique_lock lock(write_mutex_, std::try_to_lock);
  for (const auto give_up = std::chrono::steady_clock::now() + kStopPatience;
       !lock.owns_lock() && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    static_cast<void>(lock.try_lock());
  }
  return lock;
}

void PosixTerminal::EndAsRequested() {
  LeaveNoReplyBehind();
  // Closed already: the writer drops what waits and ends.
  const std::unique_lock lock = StopWriter() ? LockWrites() : std::unique_lock<std::mutex>();
  signals::EndAsRequested();
}

bool PosixTerminal::OwnsTerminal() const {
  return shared_terminal::InForeground(output_fd_) && shared_terminal::InForeground(input_fd_);
}

void PosixTerminal::StopForJobControl() {
  const int sig = signals::StopSignal();
  {
    // The writer leaves its wait at once and drops what waits (the continue draws everything
    // anew); the write lock is held through the stop when it can be had, so that no frame lands
    // on the shell's screen.
    const std::lock_guard modes(modes_mutex_);
    hold_.store(true);
    WakeWriter();
    const std::unique_lock lock = LockWrites();
    // In the background the terminal is the shell's already: only the stop.
    if (OwnsTerminal() && shared_terminal::PutBackForStop()) kitty_repush_ = true;
    signals::StopByDefault(sig);
    hold_.store(false);
  }
  // Continued, or the stop was dropped: either way the program goes on.
  signals::Set(signals::Pending::kContinue);
}

void PosixTerminal::Resume() {
  if (!OwnsTerminal()) {
    // Continued in the background, whatever the input: stop again before anything is drawn.
    // A real continue sets the flag again and wakes the loop; a stop the kernel dropped is
    // tried again after a while.
    signals::StopByDefault(SIGTTOU);
    in_background_ = true;
    signals::Set(signals::Pending::kForeground);
    return;
  }
  in_background_ = false;
  if (raw_wanted_.load(std::memory_order_acquire) && !stop_.load()) {
    shared_terminal::ModesSetAgain();  // before the change: a restore too many does no harm
    tcsetattr(input_fd_, TCSANOW, &raw_mode_);
  }
  if (kitty_repush_) {
    kitty_repush_ = false;
    shared_terminal::MarkKittyPushed();
    Hand(kKittyPush, false);
  }
  resize_handler_.Run();
}

void PosixTerminal::Write(std::string_view bytes) { Hand(bytes, true); }

void PosixTerminal::Hand(std::string_view bytes, bool from_screen) {
  if (bytes.empty() || shared_terminal::OutputGone() || shared_terminal::Closed()) return;
  bool too_much = false;
  {
    const std::lock_guard lock(queue_mutex_);
    if (writer_ended_) return;
    if (queued_.size() + bytes.size() > kMostHandedOver) {
      // Nothing of it has begun to go out: dropped whole, and everything drawn anew instead.
      queued_.clear();
      frame_queued_ = false;
      too_much = true;
    } else {
      queued_ += bytes;
      if (from_screen && !probe_covered_.load()) frame_queued_ = true;
    }
  }
  queue_changed_.notify_all();
  if (too_much) {
    signals::Set(signals::Pending::kResize);
    signals::WakeReader();
  }
}

void PosixTerminal::WaitUntilWritten() {
  if (t_owns_transitions) return;
  std::unique_lock lock(queue_mutex_);
  queue_changed_.wait(lock, [this] { return writer_ended_ || (queued_.empty() && !writing_); });
}

void PosixTerminal::WakeWriter() {
  const char byte = 'w';
  [[maybe_unused]] const ssize_t n = write(writer_wake_write_fd_, &byte, 1);  // full: awake
}

void PosixTerminal::WriterLoop() {
  std::string batch;
  bool carries_frame = false;  // the batch holds a frame of the screen's, once it has begun
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      writing_ = false;
      queue_changed_.notify_all();
      queue_changed_.wait(lock, [this] { return writer_ending_ || !queued_.empty(); });
      if (queued_.empty()) {
        writer_ended_ = true;
        queue_changed_.notify_all();
        return;
      }
      batch.swap(queued_);
      queued_.clear();
      carries_frame = std::exchange(frame_queued_, false);
      writing_ = true;
    }
    const std::lock_guard write_lock(write_mutex_);
    // A wake from before this batch is stale; hold_ tells whether a stop is coming.
    char drained[16];
    while (read(writer_wake_read_fd_, drained, sizeof drained) > 0) {
    }
    if (!hold_.load() && WriteLocked(batch) && carries_frame) probe_covered_.store(true);
    if (hold_.load()) {
      const std::lock_guard lock(queue_mutex_);
      queued_.clear();
      frame_queued_ = false;
    }
    batch.clear();
  }
}

bool PosixTerminal::StopWriter() {
  const std::lock_guard join(writer_join_mutex_);
  if (!writer_.joinable()) return true;  // never started, or joined
  std::unique_lock lock(queue_mutex_);
  writer_ending_ = true;
  queue_changed_.notify_all();
  // Bounded for a writer inside one piece of a blocking description; the process ends anyway.
  const bool ended = queue_changed_.wait_for(lock, kStopPatience, [this] { return writer_ended_; });
  lock.unlock();
  if (ended) writer_.join();
  return ended;
}

bool PosixTerminal::WriteLocked(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (shared_terminal::OutputGone() || shared_terminal::Closed()) return false;
  if (!shared_terminal::InForeground(output_fd_)) {
    // The shell has the terminal: nothing is drawn over it, the reader stops the process, and
    // a continue in the foreground draws everything anew.
    RequestForeground();
    return false;
  }
  if (shared_terminal::WriteAsAllowed(bytes)) return true;
  if (!shared_terminal::InForeground(output_fd_)) RequestForeground();
  return false;
}

TerminalOutput::Size PosixTerminal::GetSize() const {
  winsize ws{};
  if (output_is_tty_ && ioctl(output_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return {ws.ws_row, ws.ws_col};
  }
  return {};
}

void PosixTerminal::AddRestoreSequence(std::string_view bytes) {
  shared_terminal::Restores().Add(bytes);
}

void PosixTerminal::SetFirstRestoreSequence(std::string_view bytes) {
  shared_terminal::Restores().SetFirst(bytes);
}

void PosixTerminal::SetResizeHandler(std::function<void()> handler) {
  resize_handler_.Set(std::move(handler));
}

void PosixTerminal::SetEncodingHandler(const std::function<void()>& handler) {
  encoding_handler_.Set(handler);
}

void PosixTerminal::EnsureThread() {
  std::lock_guard lock(lifecycle_mutex_);
  if (reader_.joinable() || stop_.load()) return;
  signals::SetReaderRunning(true);
  reader_ = StartThread([this] {
    const sigset_t reader_signals = signals::ReaderSignals();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime (GCC 12) sets up a thread's signal bookkeeping in its first
    // blocking call and loses a signal that lands meanwhile: make that call while blocked.
    static_cast<void>(poll(nullptr, 0, 0));
#endif
    pthread_sigmask(SIG_UNBLOCK, &reader_signals, nullptr);
    t_owns_transitions = true;
    ReaderLoop();
  });
}

void PosixTerminal::StopThread() {
  std::lock_guard lock(lifecycle_mutex_);
  stop_.store(true, std::memory_order_release);
  if (!reader_.joinable()) return;
  if (reader_.get_id() == std::this_thread::get_id()) return;  // it ends when it returns here
  signals::WakeReader();
  reader_.join();
  signals::SetReaderRunning(false);
  // An end the reader was asked for and did not come to: this thread runs it.
  if (signals::Take(signals::Pending::kEnd)) EndAsRequested();
  // Without the reader, the signals must reach this thread again, or a SIGTERM could not
  // end a process stuck on a terminal that takes no more output.
  if (std::this_thread::get_id() == owner_thread_) {
    pthread_sigmask(SIG_SETMASK, &caller_signal_mask_, nullptr);
  }
}

void PosixTerminal::EndBecauseTheTerminalHasGone() {
  signals::RequestEnd(SIGHUP);
  EndAsRequested();
}

void PosixTerminal::LeaveNoReplyBehind() {
  using Steady = std::chrono::steady_clock;
  // Before the sink's publication the input is StartWatcher's, and nothing has been asked.
  if (leave_done_ || sink_.load(std::memory_order_acquire) == nullptr || !OwnsTerminal()) return;
  leave_done_ = true;
  if (const std::optional<TerminalInput::Time> due = input_.RepliesDue(Steady::now())) {
    InputEvents dropped;
    for (auto now = Steady::now(); input_.AwaitingReplies(now) && now < *due; now = Steady::now()) {
      pollfd fd{input_fd_, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
      const int ready = poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (fd.revents & POLLIN) == 0) break;
      // A byte at a time: what comes after the sentinel is the user's, and stays for the shell.
      std::uint8_t byte = 0;
      if (read(input_fd_, &byte, 1) != 1) break;
      input_.Feed(std::span<const std::uint8_t>(&byte, 1), Steady::now(), dropped);
      dropped.Clear();
    }
  }
  // The probe's glyphs stand until a frame of the screen's has gone out, and a frame only
  // handed over may never go (the writer drops it, or it comes after the way out began). The
  // writer marks it out under the write lock, so the look inside the lock is the last word.
  if (const std::string_view put_back = input_.ProbePutBack();
      !put_back.empty() && !probe_covered_.load()) {
    const std::unique_lock lock = LockWrites();
    // An ending signal has closed the terminal to every writer but the way out's.
    if (lock.owns_lock() && !probe_covered_.load()) shared_terminal::WriteOnTheWayOut(put_back);
  }
}

void PosixTerminal::ReaderLoop() {
  using Steady = std::chrono::steady_clock;
  std::array<std::uint8_t, 512> bytes{};
  InputEvents events;

  const auto deliver = [&](KeySink& sink) {
    if (events.kitty_flags_pushed) {
      shared_terminal::MarkKittyPushed();  // before the push: a pop too many does no harm
    }
    if (!events.send.empty()) Hand(events.send, false);
    if (events.encoding && *events.encoding != TerminalEncoding::kUtf8) {
      encoding_.store(*events.encoding);
      encoding_handler_.Run();
    }
    sink.OnKeyPresses(events.keys);  // a break in the batch is taken before its keys show
    events.Clear();
  };

  while (!stop_.load(std::memory_order_acquire)) {
    KeySink* const sink = sink_.load(std::memory_order_acquire);
    pollfd fds[2] = {{wake_read_fd_, POLLIN, 0}, {input_fd_, POLLIN, 0}};
    // In the background a read would only raise SIGTTIN.
    const nfds_t count = sink != nullptr && input_is_tty_ && !in_background_ ? 2 : 1;
    int timeout_ms = -1;
    const std::optional<TerminalInput::Time> deadline =
        sink != nullptr ? input_.deadline() : std::nullopt;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now());
      timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    if (in_background_ && (timeout_ms < 0 || timeout_ms > kBackgroundRetry.count())) {
      timeout_ms = static_cast<int>(kBackgroundRetry.count());
    }
    const int ready = poll(fds, count, timeout_ms);
    if (ready < 0 && errno != EINTR && errno != EAGAIN) EndBecauseTheTerminalHasGone();
    if (ready == 0 && sink != nullptr) {
      input_.Advance(Steady::now(), events);
      deliver(*sink);
    }
    if ((fds[0].revents & POLLIN) != 0) {
      char drained[64];
      while (read(wake_read_fd_, drained, sizeof drained) > 0) {
      }
    }
    if (ready < 0) continue;
    // One transition at a time, and before each an end asked for meanwhile (a SIGTERM that
    // came during a stop): nothing is drawn once it is asked for.
    const auto end_if_asked = [this] {
      if (signals::Take(signals::Pending::kEnd)) EndAsRequested();
    };
    end_if_asked();
    if (signals::Take(signals::Pending::kInterrupt)) {
      if (sink == nullptr || !sink->OnBreakRequest()) {
        signals::RequestEnd(SIGINT);
        EndAsRequested();
      }
      const char byte = 'b';
      [[maybe_unused]] const ssize_t n = write(break_write_fd_, &byte, 1);  // full: awake anyway
    }
    if (signals::Take(signals::Pending::kStop)) StopForJobControl();
    end_if_asked();
    // Each of these makes sure of the foreground and draws everything anew.
    const bool resume = signals::Take(signals::Pending::kContinue);
    if (signals::Take(signals::Pending::kForeground) || resume) Resume();
    end_if_asked();
    if (signals::Take(signals::Pending::kResize)) resize_handler_.Run();
    end_if_asked();
    if (sink == nullptr || fds[1].revents == 0) continue;
    if ((fds[1].revents & POLLIN) == 0) EndBecauseTheTerminalHasGone();  // hang-up or error
    const ssize_t n = read(input_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      input_.Feed(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(n)),
                  Steady::now(), events);
      deliver(*sink);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      EndBecauseTheTerminalHasGone();  // end of file or EIO
    }
  }
}

}  // namespace kestrelon::host::posix
