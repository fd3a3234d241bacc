#include "host/posix/posix_signals.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "host/keys/terminal_input.h"

namespace kestrelon::host::posix::signals {

namespace {

constexpr std::string_view kKittyPop = TerminalInput::kKittyPop;

// What the signal handlers need, kept where they can reach it without locks or allocation.
struct EmergencyState {
  std::atomic<bool> active{false};  // a terminal owns the process's signals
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
  std::atomic<bool> stop_pending{false};      // SIGTSTP, SIGTTIN, SIGTTOU
  std::atomic<int> stop_signal{SIGTSTP};      // which of them came last
  std::atomic<bool> continue_pending{false};  // SIGCONT
  RestoreList restores;
};
EmergencyState g_state;

// Process-directed signals go to the reader thread alone: every other thread started after
// the terminal blocks them. That thread waits in poll(), where a handler can always run.
constexpr int kReaderSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGWINCH, SIGQUIT,
                                  SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
// Blocked while any handler of ours runs.
constexpr int kHandlerMask[] = {SIGTERM, SIGHUP,  SIGINT,  SIGWINCH,
                                SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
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

// An alternate stack, so that a stack overflow still reaches the crash handler. It is the
// installing thread's alone: sigaltstack is per thread.
constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
alignas(16) char g_alt_stack[kAltStackSize];
bool g_alt_stack_ours = false;

std::atomic<bool>& Flag(Pending flag) {
  switch (flag) {
    case Pending::kInterrupt:
      return g_state.interrupt_pending;
    case Pending::kResize:
      return g_state.resize_pending;
    case Pending::kStop:
      return g_state.stop_pending;
    case Pending::kContinue:
      break;
  }
  return g_state.continue_pending;
}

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

// Async-signal-safe. Where a stopped program leaves the cursor, so that the shell's text comes
// below the picture: the start of the terminal's last row.
void MoveToLastRow(int fd) {
  winsize size{};
  unsigned rows = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 25;
  char move[16] = {'\x1b', '['};
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + rows % 10);
    rows /= 10;
  } while (rows > 0);
  std::size_t length = 2;
  while (count > 0) move[length++] = digits[--count];
  move[length++] = ';';
  move[length++] = '1';
  move[length++] = 'H';
  WriteAllRaw(fd, move, length);
}

void EmergencyRestore() { PutTerminalBack(true); }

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

extern "C" void OnStopSignal(int sig) {
  g_state.stop_signal.store(sig);
  g_state.stop_pending.store(true);
  WakeReader();
}

extern "C" void OnContinueSignal(int) {
  // As the kernel does: a continue discards a stop not yet taken.
  g_state.stop_pending.store(false);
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

void InstallOne(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int blocked : kHandlerMask) sigaddset(&action.sa_mask, blocked);
  g_installed[sig] = sigaction(sig, &action, &g_previous_actions[sig]) == 0;
}

// An ending signal ignored at start (nohup, a script's background job) stays ignored.
void InstallUnlessIgnored(int sig, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_IGN) {
    return;
  }
  InstallOne(sig, handler, flags);
}

void InstallCrash(int sig) {
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // An ending signal landing in this handler would find the restore claimed and end before it
  // is written.
  sigemptyset(&action.sa_mask);
  for (const int blocked : kHandlerMask) sigaddset(&action.sa_mask, blocked);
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
  InstallUnlessIgnored(SIGTERM, OnTerminateSignal, 0);
  InstallUnlessIgnored(SIGHUP, OnTerminateSignal, 0);
  InstallUnlessIgnored(SIGINT, OnInterruptSignal, SA_RESTART);
  InstallOne(SIGWINCH, OnResizeSignal, SA_RESTART);
  InstallOne(SIGTSTP, OnStopSignal, SA_RESTART);
  // Without SA_RESTART: a read or write from the background that raises one of these returns
  // EINTR instead of raising it again at once, for ever.
  InstallOne(SIGTTIN, OnStopSignal, 0);
  InstallOne(SIGTTOU, OnStopSignal, 0);
  InstallOne(SIGCONT, OnContinueSignal, SA_RESTART);
  InstallOne(SIGPIPE, SIG_IGN, 0);
  for (const int sig : kCrashSignals) InstallCrash(sig);
  for (const int sig : kOtherFatalSignals) InstallFatalIfDefault(sig);
  for (const int sig : kTrapSignals) InstallFatalIfDefault(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) InstallFatalIfDefault(sig);
  g_previous_terminate = std::set_terminate(OnTerminate);
}

}  // namespace

void Install(int input_fd, int output_fd, int wake_fd) {
  g_state.wake_fd = wake_fd;
  g_state.input_fd = input_fd;
  g_state.output_fd = output_fd;
  g_state.restores.Reset();
  g_state.termios_changed.store(false);
  g_state.kitty_pushed.store(false);
  g_state.output_gone.store(false);
  g_state.reader_running.store(false);
  g_state.interrupt_pending.store(false);
  g_state.resize_pending.store(false);
  g_state.stop_pending.store(false);
  g_state.stop_signal.store(SIGTSTP);
  g_state.continue_pending.store(false);
  g_state.active.store(true, std::memory_order_release);
  InstallHandlers();
}

void Uninstall() {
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
  g_state.active.store(false, std::memory_order_release);
  g_state.wake_fd = -1;
}

sigset_t ReaderSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kReaderSignals) sigaddset(&set, sig);
  for (const int sig : kOtherFatalSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void SetReaderRunning(bool running) { g_state.reader_running.store(running); }

bool Take(Pending flag) { return Flag(flag).exchange(false); }
void Set(Pending flag) { Flag(flag).store(true); }
int StopSignal() { return g_state.stop_signal.load(); }

void WakeReader() {
  const int saved_errno = errno;
  const char byte = 'w';
  [[maybe_unused]] const ssize_t n = write(g_state.wake_fd, &byte, 1);  // full: already awake
  errno = saved_errno;
}

RestoreList& Restores() { return g_state.restores; }

void SaveModes(const termios& modes) {
  g_state.saved = modes;
  g_state.termios_changed.store(true, std::memory_order_release);
}

void ModesChangedAgain() { g_state.termios_changed.store(true); }

void RestoreModes(int when) {
  if (!InForeground(g_state.input_fd)) return;
  if (g_state.termios_changed.exchange(false)) {
    SetModesFromAnyGroup(g_state.input_fd, when, g_state.saved);
  }
}

std::atomic<bool>& KittyPushed() { return g_state.kitty_pushed; }
std::atomic<bool>& OutputGone() { return g_state.output_gone; }

bool InForeground(int fd) {
  const int saved_errno = errno;
  const pid_t foreground = tcgetpgrp(fd);
  errno = saved_errno;
  return foreground < 0 || foreground == getpgrp();
}

bool PutTerminalBack(bool final) {
  if (!g_state.active.load(std::memory_order_acquire)) return false;
  const int saved_errno = errno;
  // A stop runs on the reader thread, never in a handler: it takes a locked copy, which a frame
  // presented meanwhile cannot rebuild under it.
  const std::string copy = final ? std::string() : g_state.restores.NewestFirst();
  const std::string_view undo = final ? g_state.restores.TakeForSignal() : std::string_view(copy);
  bool kitty = false;
  if (InForeground(g_state.output_fd)) {
    kitty = g_state.kitty_pushed.exchange(false);
    if (!g_state.output_gone.load() && (!undo.empty() || kitty)) {
      // CAN first: it ends a sequence that an interrupted writer left open.
      if (WriteAllRaw(g_state.output_fd, "\x18", 1) &&
          WriteAllRaw(g_state.output_fd, undo.data(), undo.size()) && kitty) {
        WriteAllRaw(g_state.output_fd, kKittyPop.data(), kKittyPop.size());
      }
      if (!final && !undo.empty()) MoveToLastRow(g_state.output_fd);
    }
  }
  RestoreModes(TCSANOW);
  errno = saved_errno;
  return kitty;
}

void EmergencyExit() {
  EmergencyRestore();
  _exit(0);
}

void StopByDefault(int sig) {
  struct sigaction default_action {};
  struct sigaction ours {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, &ours);
  raise(sig);
  sigaction(sig, &ours, nullptr);
}

}  // namespace kestrelon::host::posix::signals
