#include "host/posix/posix_signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>

#include "host/posix/error_capture.h"
#include "host/posix/shared_terminal.h"

namespace kestrelon::host::posix::signals {

namespace {

struct PendingState {
  std::atomic<bool> active{false};  // a terminal owns the process's signals
  std::atomic<int> wake_fd{-1};     // the reader thread's self-pipe, write end
  std::atomic<bool> reader_running{false};
  std::atomic<bool> interrupt{false};
  std::atomic<bool> resize{false};
  std::atomic<bool> stop{false};
  std::atomic<int> stop_signal{SIGTSTP};  // which stop came last
  std::atomic<bool> resume{false};        // Pending::kContinue
  std::atomic<bool> foreground{false};
  std::atomic<bool> end{false};
  std::atomic<int> end_signal{0};  // the first ending signal
};
PendingState g_pending;

// Process-directed signals go to the reader thread alone: every other thread started after
// the terminal blocks them. That thread waits in poll(), where a handler can always run.
constexpr int kReaderSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGWINCH, SIGQUIT,
                                  SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
// Blocked while any handler of ours runs.
constexpr int kHandlerMask[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGWINCH,
                                SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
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

// The installing thread's alternate stack (sigaltstack is per thread); the other threads take
// theirs in PrepareThread.
constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
alignas(16) char g_alt_stack[kAltStackSize];
bool g_alt_stack_ours = false;

std::atomic<bool>& Flag(Pending flag) {
  switch (flag) {
    case Pending::kInterrupt:
      return g_pending.interrupt;
    case Pending::kResize:
      return g_pending.resize;
    case Pending::kStop:
      return g_pending.stop;
    case Pending::kContinue:
      return g_pending.resume;
    case Pending::kForeground:
      return g_pending.foreground;
    case Pending::kEnd:
      break;
  }
  return g_pending.end;
}

// Async-signal-safe. Dies by sig's default action.
[[noreturn]] void DieBy(int sig) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Async-signal-safe. The final restore, then the end that the recorded ending signal means.
[[noreturn]] void EndAs(shared_terminal::Ender ender) {
  HoldAsynchronous();
  shared_terminal::FinalRestore(ender);
  if (g_pending.end_signal.load() == SIGQUIT) DieBy(SIGQUIT);
  _exit(0);
}

extern "C" void OnEndingSignal(int sig) {
  RequestEnd(sig);
  if (!g_pending.reader_running.load()) EndAs(shared_terminal::Ender::kSignal);
  WakeReader();
}

extern "C" void OnInterruptSignal(int) {
  if (!g_pending.reader_running.load()) {
    RequestEnd(SIGINT);
    EndAs(shared_terminal::Ender::kSignal);
  }
  g_pending.interrupt.store(true);
  WakeReader();
}

extern "C" void OnResizeSignal(int) {
  g_pending.resize.store(true);
  WakeReader();
}

extern "C" void OnStopSignal(int sig) {
  g_pending.stop_signal.store(sig);
  g_pending.stop.store(true);
  WakeReader();
}

extern "C" void OnContinueSignal(int) {
  // As the kernel does: a continue discards a stop not yet taken.
  g_pending.stop.store(false);
  g_pending.resume.store(true);
  WakeReader();
}

extern "C" void OnCrashSignal(int sig, siginfo_t* info, void* context) {
  shared_terminal::FinalRestore(shared_terminal::Ender::kCrash);
  error_capture::GiveBack();  // whoever restores: the crash's report goes to the terminal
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
  shared_terminal::FinalRestore(shared_terminal::Ender::kCrash);
  error_capture::GiveBack();  // whoever restores: the crash's report goes to the terminal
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
  // An asynchronous signal landing in this handler would only wait for it.
  action.sa_mask = ReaderSignals();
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
  InstallUnlessIgnored(SIGTERM, OnEndingSignal, 0);
  InstallUnlessIgnored(SIGHUP, OnEndingSignal, 0);
  InstallUnlessIgnored(SIGQUIT, OnEndingSignal, 0);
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

void Install(int wake_fd) {
  g_pending.wake_fd.store(wake_fd);
  g_pending.reader_running.store(false);
  for (const Pending flag : {Pending::kInterrupt, Pending::kResize, Pending::kStop,
                             Pending::kContinue, Pending::kForeground, Pending::kEnd}) {
    Flag(flag).store(false);
  }
  g_pending.stop_signal.store(SIGTSTP);
  g_pending.end_signal.store(0);
  g_pending.active.store(true, std::memory_order_release);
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
  g_pending.active.store(false, std::memory_order_release);
  g_pending.wake_fd.store(-1);
}

sigset_t ReaderSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kReaderSignals) sigaddset(&set, sig);
  for (const int sig : kOtherFatalSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

sigset_t HoldAsynchronous() {
  const sigset_t asynchronous = ReaderSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &asynchronous, &previous);
  return previous;
}

void SetReaderRunning(bool running) { g_pending.reader_running.store(running); }

bool Take(Pending flag) { return Flag(flag).exchange(false); }
void Set(Pending flag) { Flag(flag).store(true); }
int StopSignal() { return g_pending.stop_signal.load(); }

void RequestEnd(int sig) {
  int none = 0;
  g_pending.end_signal.compare_exchange_strong(none, sig);
  shared_terminal::Close();
  g_pending.end.store(true);
}

void WakeReader() {
  const int saved_errno = errno;
  const char byte = 'w';
  [[maybe_unused]] const ssize_t n = write(g_pending.wake_fd.load(), &byte, 1);  // full: awake
  errno = saved_errno;
}

void EndAsRequested() { EndAs(shared_terminal::Ender::kOrdinary); }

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
