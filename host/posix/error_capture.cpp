#include "host/posix/error_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <utility>

#include "host/error_drain.h"
#include "host/threads.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kestrelon::host::posix {

namespace {

// Fixed storage and atomics: GiveBack runs in signal handlers too.
struct CaptureState {
  ErrorDrain drain;               // the tail, and the handshake that hands it to GiveBack
  std::atomic<int> saved_fd{-1};  // the terminal, as descriptor 2 had it
  std::atomic<int> read_fd{-1};   // the pipe's read end, non-blocking
  int write_fd = -1;              // the pipe's write end, until descriptor 2 is its copy
  int wake_read_fd = -1;          // ends the drain's wait
  int wake_write_fd = -1;
};
CaptureState g_capture;

// How long GiveBack waits for the drain to finish one read; a drain that is itself the thread
// that crashed never does.
constexpr int kDrainPatienceMs = 100;
// What GiveBack reads itself once the drain has stopped: more than a pipe holds.
constexpr int kLastReads = 64;

bool SameTerminal(int fd, int terminal_fd) {
  struct stat ours {};
  struct stat terminal {};
  return isatty(fd) == 1 && isatty(terminal_fd) == 1 && fstat(fd, &ours) == 0 &&
         fstat(terminal_fd, &terminal) == 0 && S_ISCHR(ours.st_mode) &&
         ours.st_rdev == terminal.st_rdev;
}

void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// Async-signal-safe. One read into the tail, as read(2) counts it.
ssize_t ReadSome(int fd) {
  std::array<char, 512> block{};
  const ssize_t n = read(fd, block.data(), block.size());
  if (n > 0) g_capture.drain.tail().Append({block.data(), static_cast<std::size_t>(n)});
  return n;
}

// More may come after this read: it took something, or nothing for now.
bool MoreMayCome(ssize_t n) {
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
}

// Ends only when woken: a thread that ended by itself, unjoined when the process ends by
// _exit, would be a leak to ThreadSanitizer.
void Drain(int read_fd, int wake_fd) {
  for (bool more = true;;) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {read_fd, POLLIN, 0}};
    const int ready = poll(fds, more ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) more = false;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) return;
    more = g_capture.drain.Enter();
    if (more) {
      more = MoreMayCome(ReadSome(read_fd));
      g_capture.drain.Leave();
    }
  }
}

// Async-signal-safe.
void SleepMs(int ms) {
  timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

// The signals another thread takes: the drain blocks every one it is not itself the cause of.
sigset_t AsynchronousSignals() {
  sigset_t set;
  sigfillset(&set);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGXFSZ}) {
    sigdelset(&set, sig);
  }
  return set;
}

// A sanitizer's report is no library's message and may end the process past every restore: it
// goes to the terminal at once, as without the capture, on a descriptor that outlives it.
void KeepSanitizerReportsOnTheTerminal() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static const int report_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (report_fd >= 0) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
  }
#endif
}

bool Open() {
  int ends[2] = {-1, -1};
  int wake[2] = {-1, -1};
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseAll({saved, ends[0], ends[1], wake[0], wake[1]});
    return false;
  }
  g_capture.saved_fd.store(saved);
  g_capture.read_fd.store(ends[0]);
  g_capture.write_fd = ends[1];
  g_capture.wake_read_fd = wake[0];
  g_capture.wake_write_fd = wake[1];
  return true;
}

std::thread StartDrain() {
  const sigset_t blocked = AsynchronousSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct MaskBack {
    const sigset_t& previous;
    ~MaskBack() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } mask_back{previous};
  return StartThread([read_fd = g_capture.read_fd.load(), wake_fd = g_capture.wake_read_fd] {
    Drain(read_fd, wake_fd);
  });
}

bool PointAtPipe() {
  KeepSanitizerReportsOnTheTerminal();
  // The write end lives on as descriptor 2 alone (inherited by children, as standard error is);
  // non-blocking (pipe2), so that no writer waits on a drain that has stopped.
  if (dup2(g_capture.write_fd, 2) < 0) return false;
  close(std::exchange(g_capture.write_fd, -1));
  return true;
}

// Async-signal-safe.
void PointBack() {
  while (dup2(g_capture.saved_fd.load(), 2) < 0 && (errno == EINTR || errno == EBUSY)) {
  }
}

// Async-signal-safe. What came after the drain's last read; nothing new comes once descriptor 2
// is back.
void ReadRest() {
  for (int i = 0; i < kLastReads; ++i) {
    const ssize_t n = ReadSome(g_capture.read_fd.load());
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
  }
}

void End(std::thread& drain) {
  if (drain.joinable()) {
    [[maybe_unused]] const ssize_t n = write(g_capture.wake_write_fd, "w", 1);
    drain.join();
  }
  CloseAll({g_capture.saved_fd.exchange(-1), g_capture.read_fd.exchange(-1),
            std::exchange(g_capture.write_fd, -1), std::exchange(g_capture.wake_read_fd, -1),
            std::exchange(g_capture.wake_write_fd, -1)});
}

const ErrorCapture::Platform kPlatform{
    .drain = &g_capture.drain,
    .open = Open,
    .start_drain = StartDrain,
    .point_at_pipe = PointAtPipe,
    .point_back = PointBack,
    .read_rest = ReadRest,
    .end = End,
    .sleep_ms = SleepMs,
    .patience_ms = kDrainPatienceMs,
};

}  // namespace

namespace error_capture {

const ErrorCapture::Platform& Platform() { return kPlatform; }

bool StandardErrorIs(int terminal_fd) { return SameTerminal(2, terminal_fd); }

std::string_view GiveBack() { return ErrorCapture::TakeBack(kPlatform); }

}  // namespace error_capture

}  // namespace kestrelon::host::posix
