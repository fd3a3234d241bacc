#include "host/posix/posix_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "host/posix/linux_console.h"
#include "host/terminal_input.h"

namespace kestrelon::host::posix {

namespace {

constexpr std::string_view kKittyPush = TerminalInput::kKittyPush;
constexpr std::string_view kKittyPop = TerminalInput::kKittyPop;

// How long a stop waits for a writer to finish its frame; a terminal that takes no output must
// not keep the program from stopping.
constexpr std::chrono::milliseconds kStopPatience{500};

constexpr std::size_t kUndoCapacity = 4096;
constexpr std::uint32_t kUndoSecondBuffer = 1u << 31;

// What the signal handlers need, kept where they can reach it without locks or allocation.
struct EmergencyState {
  std::atomic<bool> active{false};    // a PosixTerminal owns the process's signals
  std::atomic<bool> restored{false};  // the restore sequences have been replayed
  int input_fd = -1;
  int output_fd = -1;
  int wake_fd = -1;  // the reader thread's self-pipe, write end
  termios saved{};   // valid while termios_changed
  std::atomic<bool> termios_changed{false};
  std::atomic<bool> kitty_pushed{false};
  std::atomic<bool> output_gone{false};
  std::atomic<bool> reader_running{false};
  std::atomic<bool> interrupt_pending{false};
  std::atomic<bool> resize_pending{false};
  std::atomic<bool> stop_pending{false};      // SIGTSTP
  std::atomic<bool> continue_pending{false};  // SIGCONT
  // The restore sequences preformatted newest first, in two buffers so that a handler never
  // reads one that is being rebuilt. The published word is the buffer bit and the length.
  char undo[2][kUndoCapacity] = {};
  std::atomic<std::uint32_t> undo_published{0};
};
EmergencyState g_state;

// Process-directed signals go to the reader thread alone: every other thread started after
// the terminal blocks them. That thread waits in poll(), where a handler can always run.
constexpr int kReaderSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGQUIT, SIGTSTP, SIGCONT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
// The other signals whose default action ends the process. Taken over only while that default
// stands (nothing ignores or handles them); restored, then that default action. Those sent from
// outside go to the reader thread like the ones above; the real-time ones SIGRTMIN..SIGRTMAX
// (the C library keeps its own below SIGRTMIN) join them.
constexpr int kOtherFatalSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                      SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
// Raised by the thread that caused them, so never blocked.
constexpr int kTrapSignals[] = {SIGTRAP, SIGSYS, SIGXFSZ};
struct sigaction g_previous_actions[NSIG];
bool g_installed[NSIG] = {};
std::terminate_handler g_previous_terminate = nullptr;

// An alternate stack, so that a stack overflow still reaches the crash handler.
constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
alignas(16) char g_alt_stack[kAltStackSize];
bool g_alt_stack_ours = false;

// Async-signal-safe. Gives up on a terminal that takes nothing for a while: the way out must
// not hang on a terminal that has stopped reading.
bool WriteAllRaw(int fd, const char* data, std::size_t size) {
  constexpr int kPatienceMs = 500;
  constexpr std::size_t kChunk = 256;
  while (size > 0) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, kPatienceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = write(fd, data, size < kChunk ? size : kChunk);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Async-signal-safe. A terminal in the background would stop the process (SIGTTOU) instead of
// taking the modes, and a way out must not stop half-way.
void SetModesFromAnyGroup(int fd, int when, const termios& mode) {
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  tcsetattr(fd, when, &mode);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Async-signal-safe: poll(2), write(2), tcsetattr(2) and the signal mask only. Replays the
// restore sequences, pops the kitty flags and gives back the modes. Final: once for the way out,
// whoever (this or PosixTerminal::Restore) gets to it first; otherwise (a stop) the sequences
// are replayed unless the way out has already done so. Returns whether the kitty flags were
// pushed.
bool PutTerminalBack(bool final) {
  if (!g_state.active.load(std::memory_order_acquire)) return false;
  const int saved_errno = errno;
  std::size_t length = 0;
  const char* undo = nullptr;
  if (final ? !g_state.restored.exchange(true) : !g_state.restored.load()) {
    const std::uint32_t published = g_state.undo_published.load(std::memory_order_acquire);
    undo = g_state.undo[(published & kUndoSecondBuffer) != 0 ? 1 : 0];
    length = published & ~kUndoSecondBuffer;
  }
  const bool kitty = g_state.kitty_pushed.exchange(false);
  if (!g_state.output_gone.load() && (length > 0 || kitty)) {
    // CAN first: it ends a sequence that an interrupted writer left open.
    if (WriteAllRaw(g_state.output_fd, "\x18", 1) && WriteAllRaw(g_state.output_fd, undo, length) &&
        kitty) {
      WriteAllRaw(g_state.output_fd, kKittyPop.data(), kKittyPop.size());
    }
  }
  if (g_state.termios_changed.exchange(false)) {
    SetModesFromAnyGroup(g_state.input_fd, TCSANOW, g_state.saved);
  }
  errno = saved_errno;
  return kitty;
}

void EmergencyRestore() { PutTerminalBack(true); }

[[noreturn]] void EmergencyExit() {
  EmergencyRestore();
  _exit(0);
}

void WakeReader() {
  const int saved_errno = errno;
  const char byte = 'w';
  [[maybe_unused]] const ssize_t n = write(g_state.wake_fd, &byte, 1);  // full: already awake
  errno = saved_errno;
}

extern "C" void OnTerminateSignal(int) { EmergencyExit(); }

extern "C" void OnInterruptSignal(int) {
  if (!g_state.reader_running.load()) EmergencyExit();
  g_state.interrupt_pending.store(true);
  WakeReader();
}

extern "C" void OnResizeSignal(int) {
  g_state.resize_pending.store(true);
  WakeReader();
}

extern "C" void OnStopSignal(int) {
  g_state.stop_pending.store(true);
  WakeReader();
}

extern "C" void OnContinueSignal(int) {
  g_state.continue_pending.store(true);
  WakeReader();
}

extern "C" void OnCrashSignal(int sig, siginfo_t* info, void* context) {
  EmergencyRestore();
  const struct sigaction& previous = g_previous_actions[sig];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  // Still here: die by the default action once this handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);
}

void OnTerminate() {
  EmergencyRestore();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int blocked : {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGTSTP, SIGCONT}) {
    sigaddset(&action.sa_mask, blocked);
  }
  g_installed[sig] = sigaction(sig, &action, &g_previous_actions[sig]) == 0;
}

void InstallCrash(int sig) {
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  g_installed[sig] = sigaction(sig, &action, &g_previous_actions[sig]) == 0;
}

// Only where the default action stands: a signal ignored or handled already ends nothing.
void InstallFatalIfDefault(int sig) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  InstallCrash(sig);
}

void InstallHandlers() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = g_alt_stack;
    ours.ss_size = kAltStackSize;
    g_alt_stack_ours = sigaltstack(&ours, nullptr) == 0;
  }
  Install(SIGTERM, OnTerminateSignal, 0);
  Install(SIGHUP, OnTerminateSignal, 0);
  Install(SIGINT, OnInterruptSignal, SA_RESTART);
  Install(SIGWINCH, OnResizeSignal, SA_RESTART);
  Install(SIGTSTP, OnStopSignal, SA_RESTART);
  Install(SIGCONT, OnContinueSignal, SA_RESTART);
  Install(SIGPIPE, SIG_IGN, 0);
  for (const int sig : kCrashSignals) InstallCrash(sig);
  for (const int sig : kOtherFatalSignals) InstallFatalIfDefault(sig);
  for (const int sig : kTrapSignals) InstallFatalIfDefault(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) InstallFatalIfDefault(sig);
  g_previous_terminate = std::set_terminate(OnTerminate);
}

void UninstallHandlers() {
  std::set_terminate(g_previous_terminate);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (g_installed[sig]) sigaction(sig, &g_previous_actions[sig], nullptr);
    g_installed[sig] = false;
  }
  if (g_alt_stack_ours) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    g_alt_stack_ours = false;
  }
}

sigset_t ReaderSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kReaderSignals) sigaddset(&set, sig);
  for (const int sig : kOtherFatalSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// Stops the process as SIGTSTP's default action does, and returns once it is continued. In an
// orphaned process group, where nobody could continue it, the kernel drops the stop.
void StopByDefault() {
  struct sigaction default_action {};
  struct sigaction ours {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGTSTP, &default_action, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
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

PosixTerminal::PosixTerminal(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_is_tty_(isatty(input_fd) == 1),
      output_is_tty_(isatty(output_fd) == 1),
      console_keyboard_(input_is_tty_ ? OpenVirtualConsole(input_fd) : nullptr) {
  if (g_state.active.load()) {
    std::fputs("PosixTerminal: only one may own the terminal at a time\n", stderr);
    std::abort();
  }
  int wake[2];
  int break_wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(break_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("PosixTerminal: pipe2");
    std::abort();
  }
  wake_read_fd_ = wake[0];
  g_state.wake_fd = wake[1];
  break_read_fd_ = break_wake[0];
  break_write_fd_ = break_wake[1];
  g_state.input_fd = input_fd;
  g_state.output_fd = output_fd;
  g_state.restored.store(false);
  g_state.termios_changed.store(false);
  g_state.kitty_pushed.store(false);
  g_state.output_gone.store(false);
  g_state.reader_running.store(false);
  g_state.interrupt_pending.store(false);
  g_state.resize_pending.store(false);
  g_state.stop_pending.store(false);
  g_state.continue_pending.store(false);
  g_state.undo_published.store(0);
  g_state.active.store(true, std::memory_order_release);
  InstallHandlers();
  const sigset_t reader_signals = ReaderSignals();
  pthread_sigmask(SIG_BLOCK, &reader_signals, &caller_signal_mask_);
  EnsureThread();
}

PosixTerminal::~PosixTerminal() {
  Restore();
  UninstallHandlers();
  pthread_sigmask(SIG_SETMASK, &caller_signal_mask_, nullptr);
  g_state.active.store(false, std::memory_order_release);
  close(wake_read_fd_);
  close(g_state.wake_fd);
  g_state.wake_fd = -1;
  close(break_read_fd_);
  close(break_write_fd_);
}

int PosixTerminal::ReadByte() {
  if (input_next_ < input_length_) return input_buffer_[input_next_++];
  if (input_ended_) return kEndOfInput;
  for (;;) {
    pollfd fd{input_fd_, POLLIN, 0};
    const int ready = poll(&fd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return kNoByte;
    if (ready < 0 || (fd.revents & POLLNVAL) != 0) break;
    const ssize_t n = read(input_fd_, input_buffer_.data(), input_buffer_.size());
    if (n > 0) {
      input_length_ = static_cast<std::size_t>(n);
      input_next_ = 1;
      return input_buffer_[0];
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNoByte;
    break;  // end of file, or an error that will not go away
  }
  input_ended_ = true;
  return kEndOfInput;
}

void PosixTerminal::WaitReadable() {
  if (input_next_ < input_length_ || input_ended_) return;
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
  {
    std::lock_guard lock(lifecycle_mutex_);
    if (watcher_started_) return;
    watcher_started_ = true;
  }
  termios current{};
  if (input_is_tty_ && tcgetattr(input_fd_, &current) == 0) {
    g_state.saved = current;
    g_state.termios_changed.store(true, std::memory_order_release);
    raw_mode_ = RawMode(current);
    raw_wanted_.store(true, std::memory_order_release);
    tcsetattr(input_fd_, TCSANOW, &raw_mode_);
  }
  // The input is the reader's from the sink's publication on.
  input_.SetConsoleKeyboard(console_keyboard_.get());
  const std::string_view query =
      input_is_tty_ && output_is_tty_ ? input_.StartKittyDetection() : std::string_view{};
  sink_.store(&sink, std::memory_order_release);
  if (!query.empty()) Write(query);
  EnsureThread();
  WakeReader();
}

void PosixTerminal::StopWatcher() {
  StopThread();
  PopKittyFlags();
  RestoreTermios(TCSADRAIN);
}

void PosixTerminal::Restore() {
  StopThread();
  if (!g_state.restored.exchange(true)) {
    std::lock_guard lock(write_mutex_);
    std::string bytes;
    for (auto it = restore_sequences_.rbegin(); it != restore_sequences_.rend(); ++it) {
      bytes += *it;
    }
    WriteLocked(bytes);
  }
  PopKittyFlags();
  RestoreTermios(TCSADRAIN);
}

void PosixTerminal::PopKittyFlags() {
  if (g_state.kitty_pushed.exchange(false)) Write(kKittyPop);
}

void PosixTerminal::RestoreTermios(int when) {
  if (g_state.termios_changed.exchange(false)) SetModesFromAnyGroup(input_fd_, when, g_state.saved);
}

void PosixTerminal::StopForJobControl() {
  {
    // Held through the stop when it can be had, so that no frame lands on the shell's screen.
    // (Tried in a loop: the sanitizers do not follow a timed lock.)
    std::unique_lock lock(write_mutex_, std::try_to_lock);
    for (const auto give_up = std::chrono::steady_clock::now() + kStopPatience;
         !lock.owns_lock() && std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      static_cast<void>(lock.try_lock());
    }
    if (PutTerminalBack(false)) kitty_repush_ = true;
    StopByDefault();
  }
  // Continued, or the stop was dropped: either way the program goes on.
  g_state.continue_pending.store(true);
}

void PosixTerminal::Resume() {
  if (raw_wanted_.load(std::memory_order_acquire) && !stop_.load()) {
    g_state.termios_changed.store(true);  // before the change: a restore too many does no harm
    // From the background this stops the process (SIGTTOU) until it is in the foreground.
    tcsetattr(input_fd_, TCSANOW, &raw_mode_);
  }
  if (kitty_repush_) {
    kitty_repush_ = false;
    g_state.kitty_pushed.store(true);
    Write(kKittyPush);
  }
  RunResizeHandler();
}

void PosixTerminal::RunResizeHandler() {
  std::function<void()> handler;
  {
    std::lock_guard lock(resize_mutex_);
    handler = resize_handler_;
  }
  if (handler) handler();
}

void PosixTerminal::Write(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  WriteLocked(bytes);
}

void PosixTerminal::WriteLocked(std::string_view bytes) {
  while (!bytes.empty() && !g_state.output_gone.load(std::memory_order_relaxed)) {
    const ssize_t n = write(output_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the shared file description non-blocking; wait as a blocking write would.
      pollfd fd{output_fd_, POLLOUT, 0};
      poll(&fd, 1, -1);
    } else {
      g_state.output_gone.store(true);  // EIO, EPIPE, ENXIO: the terminal has gone
    }
  }
}

TerminalOutput::Size PosixTerminal::GetSize() const {
  winsize ws{};
  if (output_is_tty_ && ioctl(output_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return {ws.ws_row, ws.ws_col};
  }
  return {};
}

void PosixTerminal::AddRestoreSequence(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  restore_sequences_.emplace_back(bytes);
  const std::uint32_t current = g_state.undo_published.load(std::memory_order_relaxed);
  const bool second = (current & kUndoSecondBuffer) == 0;
  char* buffer = g_state.undo[second ? 1 : 0];
  std::size_t length = 0;
  for (auto it = restore_sequences_.rbegin(); it != restore_sequences_.rend(); ++it) {
    if (length + it->size() > kUndoCapacity) break;  // the newest ones matter most
    std::copy_n(it->data(), it->size(), buffer + length);
    length += it->size();
  }
  g_state.undo_published.store(
      (second ? kUndoSecondBuffer : 0) | static_cast<std::uint32_t>(length),
      std::memory_order_release);
}

void PosixTerminal::SetResizeHandler(std::function<void()> handler) {
  {
    std::lock_guard lock(resize_mutex_);
    resize_handler_ = std::move(handler);
  }
}

void PosixTerminal::EnsureThread() {
  std::lock_guard lock(lifecycle_mutex_);
  if (reader_.joinable() || stop_.load()) return;
  g_state.reader_running.store(true);
  reader_ = std::thread([this] {
    const sigset_t reader_signals = ReaderSignals();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime (GCC 12) sets up a thread's signal bookkeeping in its first
    // blocking call and loses a signal that lands meanwhile: make that call while blocked.
    static_cast<void>(poll(nullptr, 0, 0));
#endif
    pthread_sigmask(SIG_UNBLOCK, &reader_signals, nullptr);
    ReaderLoop();
  });
}

void PosixTerminal::StopThread() {
  std::lock_guard lock(lifecycle_mutex_);
  stop_.store(true, std::memory_order_release);
  if (!reader_.joinable()) return;
  if (reader_.get_id() == std::this_thread::get_id()) return;  // it ends when it returns here
  WakeReader();
  reader_.join();
  g_state.reader_running.store(false);
  // Without the reader, the signals must reach this thread again, or a SIGTERM could not
  // end a process stuck on a terminal that takes no more output.
  if (std::this_thread::get_id() == owner_thread_) {
    pthread_sigmask(SIG_SETMASK, &caller_signal_mask_, nullptr);
  }
}

void PosixTerminal::ReaderLoop() {
  using Steady = std::chrono::steady_clock;
  std::array<std::uint8_t, 512> bytes{};
  InputEvents events;

  const auto deliver = [&](KeySink& sink) {
    if (events.kitty_flags_pushed) {
      g_state.kitty_pushed.store(true);  // before the push: a pop too many does no harm
    }
    if (!events.send.empty()) Write(events.send);
    for (const KeyPress& key : events.keys) sink.OnKeyPress(key);
    events.Clear();
  };

  while (!stop_.load(std::memory_order_acquire)) {
    KeySink* const sink = sink_.load(std::memory_order_acquire);
    pollfd fds[2] = {{wake_read_fd_, POLLIN, 0}, {input_fd_, POLLIN, 0}};
    const nfds_t count = sink != nullptr && input_is_tty_ ? 2 : 1;
    int timeout_ms = -1;
    const std::optional<TerminalInput::Time> deadline =
        sink != nullptr ? input_.deadline() : std::nullopt;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now());
      timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int ready = poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      EmergencyExit();
    }
    if (ready == 0) {
      if (sink != nullptr) {
        input_.Advance(Steady::now(), events);
        deliver(*sink);
      }
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      char drained[64];
      while (read(wake_read_fd_, drained, sizeof drained) > 0) {
      }
    }
    if (g_state.interrupt_pending.exchange(false)) {
      if (sink == nullptr || !sink->OnBreakRequest()) EmergencyExit();
      const char byte = 'b';
      [[maybe_unused]] const ssize_t n = write(break_write_fd_, &byte, 1);  // full: awake anyway
    }
    if (g_state.stop_pending.exchange(false)) StopForJobControl();
    if (g_state.continue_pending.exchange(false)) Resume();
    if (g_state.resize_pending.exchange(false)) RunResizeHandler();
    if (sink == nullptr || fds[1].revents == 0) continue;
    if ((fds[1].revents & POLLIN) == 0) EmergencyExit();  // hang-up or error: terminal gone
    const ssize_t n = read(input_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      input_.Feed(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(n)),
                  Steady::now(), events);
      deliver(*sink);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      EmergencyExit();  // end of file or EIO: the terminal is gone
    }
  }
}

}  // namespace kestrelon::host::posix
