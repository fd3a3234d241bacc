#include "host/posix/shared_terminal.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "host/keys/terminal_input.h"
#include "host/posix/error_capture.h"
#include "host/way_out.h"

namespace kestrelon::host::posix::shared_terminal {

namespace {

constexpr std::string_view kKittyPop = TerminalInput::kKittyPop;

struct State {
  std::atomic<int> input_fd{-1};
  std::atomic<int> output_fd{-1};
  std::atomic<int> write_fd{-1};
  std::atomic<int> leave_fd{-1};  // the leave pipe's read end
  std::atomic<int> leave_write_fd{-1};
  std::atomic<int> writer_wake_fd{-1};
  std::atomic<bool> write_fd_blocks{true};  // write_fd is output_fd's own blocking description
  termios saved{};                          // valid while modes_changed
  std::atomic<bool> modes_changed{false};
  std::atomic<bool> kitty_pushed{false};
  std::atomic<bool> output_gone{false};
};
State g_state;

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Async-signal-safe.
void SleepMs(int ms) {
  timespec pause{0, static_cast<long>(ms) * 1'000'000L};
  nanosleep(&pause, nullptr);
}

// Async-signal-safe. The calling thread's token for the final restore's claim.
FinalRestoreClaim::Thread ThisThread() {
  const pthread_t self = pthread_self();
  FinalRestoreClaim::Thread token = 0;
  std::memcpy(&token, &self, std::min(sizeof token, sizeof self));
  return token != 0 ? token : 1;
}

// Async-signal-safe. A byte into the leave pipe, which is never drained.
void WakeWaits() {
  const int saved_errno = errno;
  const char byte = 'l';
  [[maybe_unused]] const ssize_t n = write(g_state.leave_write_fd.load(), &byte, 1);
  errno = saved_errno;
}

bool FinalWrite(std::string_view bytes);
bool MayRestore() { return InForeground(g_state.output_fd.load()); }
std::string_view ModeBytes() { return TakeKittyPushed() ? kKittyPop : std::string_view{}; }
void GiveModesBackNow() { GiveModesBack(TCSANOW); }

constexpr WayOut::Platform kPlatform = {
    .this_thread = ThisThread,
    .sleep_ms = SleepMs,
    .now_ms = NowMs,
    .wake_waits = WakeWaits,
    .close_writers = nullptr,
    .stop_writer = nullptr,
    .may_restore = MayRestore,
    .write = FinalWrite,
    .mode_bytes = ModeBytes,
    .leave_cursor = nullptr,
    .give_modes_back = GiveModesBackNow,
    .give_error_output_back = error_capture::GiveBack,
};
WayOut g_way_out(kPlatform);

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

// Async-signal-safe. The wait for a full output before the next try; false: give up.
bool WaitWritable(int fd, bool bounded) {
  g_way_out.OutputFull();
  if (!bounded && !g_way_out.Leaving()) {
    // As long as it takes, unless leaving begins meanwhile or the writer is woken.
    pollfd fds[3] = {{fd, POLLOUT, 0},
                     {g_state.leave_fd.load(), POLLIN, 0},
                     {g_state.writer_wake_fd.load(), POLLIN, 0}};
    poll(fds, 3, -1);
    return (fds[2].revents & POLLIN) == 0;
  }
  const int left = g_way_out.PatienceLeftMs();
  if (left == 0) return false;
  // In slices, so that closing is seen soon.
  pollfd out{fd, POLLOUT, 0};
  poll(&out, 1, left < 10 ? left : 10);
  return true;
}

enum class Owner { kOther, kFinal };

// Async-signal-safe.
bool WriteBytes(std::string_view bytes, bool bounded, Owner owner) {
  const int fd = g_state.write_fd.load();
  const std::size_t total = bytes.size();
  // Whatever ends the loop early with part of the bytes gone leaves a sequence open, maybe.
  struct CutIfPartWritten {
    std::string_view& left;
    std::size_t total;
    ~CutIfPartWritten() {
      if (!left.empty() && left.size() != total) g_way_out.MarkCut();
    }
  } cut_if_part_written{bytes, total};
  while (!bytes.empty()) {
    if (g_state.output_gone.load() || fd < 0) return false;
    if (owner != Owner::kFinal && g_way_out.Closed()) return false;
    if (!InForeground(g_state.output_fd.load())) return false;
    // A blocking description is asked first, and given little at a time: write() would wait
    // where neither the leave pipe nor the writer's wake can end it.
    const bool careful = g_state.write_fd_blocks.load();
    if (careful) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, 0) == 0) {
        if (!WaitWritable(fd, bounded)) return false;
        continue;
      }
    }
    const std::size_t size =
        careful && bytes.size() > kBlockingPiece ? kBlockingPiece : bytes.size();
    const ssize_t n = write(fd, bytes.data(), size);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      g_way_out.OutputTook();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable(fd, bounded)) return false;
    } else {
      g_state.output_gone.store(true);  // EIO, EPIPE, ENXIO: the terminal has gone
      return false;
    }
  }
  return true;
}

// Async-signal-safe. Where a stopped program leaves the cursor, so that the shell's text comes
// below the picture: the start of the terminal's last row.
void MoveToLastRow() {
  winsize size{};
  unsigned rows =
      ioctl(g_state.output_fd.load(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 25;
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
  WriteBytes({move, length}, true, Owner::kOther);
}

bool FinalWrite(std::string_view bytes) { return WriteBytes(bytes, true, Owner::kFinal); }

}  // namespace

void Arm(const Descriptors& descriptors) {
  g_state.input_fd.store(descriptors.input_fd);
  g_state.output_fd.store(descriptors.output_fd);
  g_state.write_fd.store(descriptors.write_fd);
  g_state.write_fd_blocks.store(descriptors.write_fd == descriptors.output_fd);
  g_state.leave_fd.store(descriptors.leave_read_fd);
  g_state.leave_write_fd.store(descriptors.leave_write_fd);
  g_state.writer_wake_fd.store(descriptors.writer_wake_fd);
  g_state.modes_changed.store(false);
  g_state.kitty_pushed.store(false);
  g_state.output_gone.store(false);
  g_way_out.Arm();
}

void Disarm() { g_way_out.Disarm(); }

void SaveModes(const termios& modes) {
  g_state.saved = modes;
  g_state.modes_changed.store(true, std::memory_order_release);
}

void ModesSetAgain() { g_state.modes_changed.store(true); }

void GiveModesBack(int when) {
  const int fd = g_state.input_fd.load();
  if (!InForeground(fd)) return;
  if (g_state.modes_changed.exchange(false)) SetModesFromAnyGroup(fd, when, g_state.saved);
}

void MarkKittyPushed() { g_state.kitty_pushed.store(true); }
bool TakeKittyPushed() { return g_state.kitty_pushed.exchange(false); }

void MarkOutputGone() { g_state.output_gone.store(true); }
bool OutputGone() { return g_state.output_gone.load(std::memory_order_relaxed); }

RestoreList& Restores() { return g_way_out.Restores(); }

void BeginLeaving() { g_way_out.BeginLeaving(); }

bool Leaving() { return g_way_out.Leaving(); }

void Close() { g_way_out.Close(); }

bool Closed() { return g_way_out.Closed(); }

bool WriteAsAllowed(std::string_view bytes) {
  const int saved_errno = errno;
  const bool all = WriteBytes(bytes, false, Owner::kOther);
  errno = saved_errno;
  return all;
}

bool WriteOnTheWayOut(std::string_view bytes) {
  const int saved_errno = errno;
  const bool all = WriteBytes(bytes, true, Owner::kFinal);
  errno = saved_errno;
  return all;
}

bool InForeground(int fd) {
  const int saved_errno = errno;
  const pid_t foreground = tcgetpgrp(fd);
  errno = saved_errno;
  return foreground < 0 || foreground == getpgrp();
}

bool FinalRestore(Ender ender) {
  const int saved_errno = errno;
  const bool ran = g_way_out.FinalRestore(ender);
  errno = saved_errno;
  return ran;
}

bool PutBackForStop() {
  if (!g_way_out.Armed() || g_way_out.Closed()) return false;
  if (!InForeground(g_state.output_fd.load())) return false;
  const std::string undo = g_way_out.Restores().NewestFirst();
  const bool kitty = TakeKittyPushed();
  if (!undo.empty() || kitty) {
    if (WriteBytes(WayOut::kCancel, true, Owner::kOther) && WriteBytes(undo, true, Owner::kOther) &&
        kitty) {
      WriteBytes(kKittyPop, true, Owner::kOther);
    }
    if (!undo.empty()) MoveToLastRow();
  }
  GiveModesBack(TCSANOW);
  return kitty;
}

}  // namespace kestrelon::host::posix::shared_terminal
