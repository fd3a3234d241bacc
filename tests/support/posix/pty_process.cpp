/*
 * Runs a program on a new pseudo-terminal so that a test can type at it, read its output, resize,
 * signal and reap it. Spawn prepares descriptors, arguments and environment, forks, and learns
 * over a close-on-exec pipe whether exec worked. With job control the direct child stays as
 * session leader and the program is its child, so pid_ and program_pid_ differ. Output is
 * collected only while a caller waits: ReadSome appends it to output_, and the waiting methods
 * call it in a loop up to a deadline. Reap stores the exit in status_, after which neither Signal
 * nor the destructor touches the pids.
 */
#include "support/posix/pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace kestrelon::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1 and poll does not spin through the last fraction. A passed
// deadline gives 0, since a negative timeout would make poll wait forever.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True only when every byte was written; on false a part may already have gone out. A full
// non-blocking descriptor is waited for, up to 5 seconds each time it fills.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// In the child between fork and exec: async-signal-safe calls only. The report pipe carries
// an errno if the start failed; with job control the job's pid, negated, comes before it.
[[noreturn]] void ChildFail(int report_fd) {
  // Saved before write, which may change errno.
  const int e = errno;
  [[maybe_unused]] const ssize_t n = write(report_fd, &e, sizeof e);
  // Skips exit handlers and stdio buffers, which are copies of the parent's.
  _exit(127);
}

// The session leader of a job-control run, as a shell: forks the job into a process group of
// its own, gives it the terminal (unless in the background), waits for its end and ends the same
// way. Meanwhile it takes commands on control_fd, each answered with one byte, y or n: f gives the
// terminal to the job, b takes it back.
[[noreturn]] void RunAsJob(int terminal_fd, int report_fd, int control_fd, bool in_background,
                           char* const* argv, char* const* envp) {
  // Holds the job back before exec until the leader has set up its process group and the terminal.
  // Nothing is written to it: closing the last write end is the signal.
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) ChildFail(report_fd);
  const pid_t job = fork();
  if (job < 0) ChildFail(report_fd);
  if (job == 0) {
    // With its own write end open, the job would never see end of file below.
    close(go[1]);
    setpgid(0, 0);
    char byte;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    execve(argv[0], argv, envp);
    ChildFail(report_fd);
  }
  close(go[0]);
  // Both sides set the group, so it exists whichever of them runs first.
  setpgid(job, job);
  if (!in_background && tcsetpgrp(terminal_fd, job) != 0) ChildFail(report_fd);
  // The sign tells Spawn what it reads: job 4242 arrives as -4242, while an errno is positive.
  const int job_pid = -job;
  [[maybe_unused]] const ssize_t n = write(report_fd, &job_pid, sizeof job_pid);
  // The job keeps its own copy until exec closes it, so Spawn sees end of file only once the
  // program has started.
  close(report_fd);
  close(go[1]);  // the job may exec now
  // Set after the fork, because ignored signals would stay ignored across the job's exec. Without
  // SIGTTOU ignored, taking the terminal back from a background group would stop the leader.
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_IGN);
  int raw = 0;
  for (;;) {
    // Asks only about the job's end: a stopped job keeps this loop running and still answering
    // commands.
    const pid_t ended = waitpid(job, &raw, WNOHANG);
    if (ended == job || (ended < 0 && errno != EINTR)) break;
    pollfd p{control_fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;  // a closed or absent control_fd is ignored: a sleep
    char command = 0;
    if (read(control_fd, &command, 1) != 1) {
      control_fd = -1;
      continue;
    }
    // Any byte other than f takes the terminal back.
    const bool done = tcsetpgrp(terminal_fd, command == 'f' ? job : getpgrp()) == 0;
    [[maybe_unused]] const ssize_t answered = write(control_fd, done ? "y" : "n", 1);
  }
  // Dies of the job's signal, so that Spawn's process sees the same end as if it had run the
  // program directly. The default action comes back first, since SIGINT, for one, is ignored
  // above.
  if (WIFSIGNALED(raw)) {
    signal(WTERMSIG(raw), SIG_DFL);
    kill(getpid(), WTERMSIG(raw));
  }
  _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 127);
}

}  // namespace

std::string PtyProcess::Status::Describe() const {
  std::ostringstream os;
  if (exited) {
    os << "exited with status " << code;
  } else if (signal != 0) {
    os << "killed by signal " << signal << " (" << strsignal(signal) << ")"
       << (core_dumped ? ", core dumped" : "");
  } else {
    os << "still running";
  }
  return os.str();
}

std::unique_ptr<PtyProcess> PtyProcess::Spawn(const Options& options, std::string* error) {
  // Reads errno when called, so it has to follow the failed call directly.
  const auto fail = [error](const std::string& what) -> std::unique_ptr<PtyProcess> {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    return nullptr;
  };
  if (options.argv.empty()) {
    errno = EINVAL;
    return fail("no program");
  }
  std::unique_ptr<PtyProcess> p(new PtyProcess());  // the constructor is private
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  p->master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p->master_fd_ < 0) return fail("posix_openpt");
  if (grantpt(p->master_fd_) != 0 || unlockpt(p->master_fd_) != 0) return fail("grantpt");
  char slave_name[128];
  if (ptsname_r(p->master_fd_, slave_name, sizeof slave_name) != 0) return fail("ptsname_r");
  p->slave_name_ = slave_name;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.columns);
  // Set before the fork, so the program's first size query already gets these values.
  if (ioctl(p->master_fd_, TIOCSWINSZ, &ws) != 0) return fail("TIOCSWINSZ");
  if (tcgetattr(p->master_fd_, &p->initial_termios_) != 0) return fail("tcgetattr");
  // Keys typed before the program starts wait in the pty's input queue.
  if (!options.type_ahead.empty() && !WriteAll(p->master_fd_, options.type_ahead)) {
    return fail("type-ahead");
  }

  // Stays -1 for the terminal and for closed input; the child then puts the terminal side on
  // descriptor 0.
  int stdin_fd = -1;
  if (options.stdin_kind == Stdin::kDevNull) {
    stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (stdin_fd < 0) return fail("/dev/null");
  } else if (options.stdin_kind == Stdin::kFile) {
    stdin_fd = open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (stdin_fd < 0) return fail(options.stdin_file);
  } else if (options.stdin_kind == Stdin::kPipe) {
    int fds[2];
    // Close-on-exec keeps the write end out of the program, which otherwise would never see its
    // input end.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe2");
    stdin_fd = fds[0];
    p->stdin_pipe_fd_ = fds[1];
  }

  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // An extra variable replaces an inherited one of the same name.
  const auto overridden = [&](std::string_view inherited) {
    for (const std::string& e : options.extra_env) {
      const std::size_t name = e.find('=');
      if (name == std::string::npos) continue;
      // Compares the name together with its '=': PATH=/x replaces PATH=/bin (five characters
      // compared) but not PATHEXT=y.
      if (inherited.substr(0, name + 1) == std::string_view(e).substr(0, name + 1)) return true;
    }
    return false;
  };
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) envp.push_back(*e);
  }
  for (const std::string& e : options.extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail("pipe2");
  int control[2] = {-1, -1};
  if (options.job_control && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    return fail("socketpair");
  }

  const pid_t pid = fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    close(report[0]);
    if (control[0] >= 0) close(control[0]);
    // A signal mask and ignored signals survive exec, so the program would otherwise inherit those
    // of the test runner.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    // Only a session leader without a terminal can acquire one with TIOCSCTTY, hence this order.
    if (setsid() < 0) ChildFail(report[1]);
    const int slave = open(slave_name, O_RDWR);
    if (slave < 0) ChildFail(report[1]);
    if (ioctl(slave, TIOCSCTTY, 0) != 0) ChildFail(report[1]);
    const int in = stdin_fd >= 0 ? stdin_fd : slave;
    if (dup2(in, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) ChildFail(report[1]);
    if (slave > 2) close(slave);
    if (options.stdin_kind == Stdin::kClosed) close(0);
    if (options.job_control) {
      // Descriptor 1 is the terminal for every kind of stdin; 0 may be a file, a pipe or closed.
      RunAsJob(1, report[1], control[1], options.in_background, argv.data(), envp.data());
    }
    execve(argv[0], argv.data(), envp.data());
    ChildFail(report[1]);
  }
  // While the parent held a write end, the reads below could not reach end of file.
  close(report[1]);
  if (control[1] >= 0) close(control[1]);
  p->control_fd_ = control[0];
  if (stdin_fd >= 0) close(stdin_fd);
  p->pid_ = pid;
  p->program_pid_ = pid;
  int child_errno = 0;
  ssize_t n;
  while ((n = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  // A negative number is the job's pid, and a second read waits for its exec. After -4242, end of
  // file leaves n at 0 and means success; a 2 means exec failed with ENOENT.
  if (n == sizeof child_errno && child_errno < 0) {
    p->program_pid_ = -child_errno;
    child_errno = 0;
    while ((n = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  if (n > 0) {
    errno = child_errno;
    // The child is on its way out with status 127; collecting it here leaves no zombie and nothing
    // for the destructor to kill.
    p->Reap(true);
    return fail("exec " + options.argv[0]);
  }
  // ReadSome drains until EAGAIN, so a blocking descriptor would hang it.
  fcntl(p->master_fd_, F_SETFL, fcntl(p->master_fd_, F_GETFL) | O_NONBLOCK);
  return p;
}

PtyProcess::~PtyProcess() {
  // A job in its own process group would outlive its leader, so both are killed.
  if (pid_ > 0 && !status_) {
    if (program_pid_ != pid_) kill(program_pid_, SIGKILL);
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (stdin_pipe_fd_ >= 0) close(stdin_pipe_fd_);
  if (control_fd_ >= 0) close(control_fd_);
  if (master_fd_ >= 0) close(master_fd_);
  if (flow_fd_ >= 0) close(flow_fd_);
}

bool PtyProcess::SuspendOutput(bool suspended) {
  if (flow_fd_ < 0) flow_fd_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return flow_fd_ >= 0 && tcflow(flow_fd_, suspended ? TCOOFF : TCOON) == 0;
}

// Consumes what it returns. An empty result also stands for a terminal that could not be opened.
std::string PtyProcess::PendingInput() {
  std::string pending;
  const int fd = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return pending;
  termios mode{};
  if (tcgetattr(fd, &mode) == 0) {
    termios raw = mode;
    // In canonical mode read would hold back a line without its newline. With VMIN and VTIME at 0
    // it returns at once when the queue is empty.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps the queued input, which TCSAFLUSH would discard.
    tcsetattr(fd, TCSANOW, &raw);
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    tcsetattr(fd, TCSANOW, &mode);
  }
  close(fd);
  return pending;
}

// False without job control, on refusal, or when no answer comes within 5 seconds.
bool PtyProcess::TellLeader(char command) {
  if (control_fd_ < 0 || !WriteAll(control_fd_, std::string_view(&command, 1))) return false;
  pollfd p{control_fd_, POLLIN, 0};
  char answer = 0;
  return poll(&p, 1, 5000) == 1 && read(control_fd_, &answer, 1) == 1 && answer == 'y';
}

bool PtyProcess::GiveTerminalToJob() { return TellLeader('f'); }
bool PtyProcess::TakeTerminalBack() { return TellLeader('b'); }

bool PtyProcess::SetTermios(const termios& mode) {
  return master_fd_ >= 0 && tcsetattr(master_fd_, TCSANOW, &mode) == 0;
}

bool PtyProcess::Write(std::string_view bytes) {
  return master_fd_ >= 0 && WriteAll(master_fd_, bytes);
}

bool PtyProcess::WriteStdin(std::string_view bytes) {
  return stdin_pipe_fd_ >= 0 && WriteAll(stdin_pipe_fd_, bytes);
}

void PtyProcess::CloseStdin() {
  if (stdin_pipe_fd_ >= 0) close(stdin_pipe_fd_);
  stdin_pipe_fd_ = -1;
}

// True means the terminal may still deliver, even if nothing came this time; false means closed or
// paused. The short sleep then keeps callers' loops from spinning.
bool PtyProcess::ReadSome(std::chrono::milliseconds timeout) {
  if (master_closed_ || master_fd_ < 0 || reading_paused_) {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    return false;
  }
  pollfd p{master_fd_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master_fd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    master_closed_ = true;  // EIO: no process holds the terminal side any more
    return false;
  }
}

// Searches all output from offset from on each round, so text split across two reads is found and
// earlier matches can be skipped.
bool PtyProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                               std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (output_.size() >= from && output_.find(text, from) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    const bool open = ReadSome(std::chrono::milliseconds(RemainingMs(deadline)));
    if (!open && !running()) {
      return output_.size() >= from && output_.find(text, from) != std::string::npos;
    }
    if (!open) Reap(false);
  }
}

// Lasts the whole duration, even when output ends early.
void PtyProcess::ReadFor(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) ReadSome(std::chrono::milliseconds(RemainingMs(deadline)));
}

bool PtyProcess::Resize(int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  return master_fd_ >= 0 && ioctl(master_fd_, TIOCSWINSZ, &ws) == 0;
}

// Under job control this reaches the program, not its leader. Once reaped, the pid may belong to
// another process.
bool PtyProcess::Signal(int sig) {
  return program_pid_ > 0 && !status_ && kill(program_pid_, sig) == 0;
}

void PtyProcess::Hangup() {
  if (master_fd_ >= 0) close(master_fd_);
  master_fd_ = -1;
  master_closed_ = true;
}

// True once the end is known, from then on out of status_, as a second waitpid would fail. Without
// block, a running process gives false.
bool PtyProcess::Reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t r;
  while ((r = waitpid(pid_, &raw, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return false;
  Status s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
    s.core_dumped = WCOREDUMP(raw);
  }
  status_ = s;
  return true;
}

std::optional<PtyProcess::Status> PtyProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    // Reading goes on during the wait, because a program blocked on a full terminal could never
    // exit. Slices of at most 20 ms keep the exit check frequent.
    ReadSome(
        std::min(std::chrono::milliseconds(RemainingMs(deadline)), std::chrono::milliseconds(20)));
  }
  ReadSome(std::chrono::milliseconds(0));  // what was written just before the end
  return status_;
}

termios PtyProcess::Termios() const {
  termios mode{};
  // On Linux the terminal side's modes read the same through the controlling side.
  if (master_fd_ >= 0) tcgetattr(master_fd_, &mode);
  return mode;
}

// The state letter from /proc, such as S or Z, or '-' when it cannot be read.
char PtyProcess::ProcessState(pid_t pid) {
  // A plain read: the file of a process that is being reaped can fail between open and read.
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '-';
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return '-';
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  // The name may itself contain parentheses, so the last one counts: in "42 (a) b) S 1" it is at 8
  // and the state at 10.
  const std::size_t end = text.rfind(')');
  return end != std::string_view::npos && end + 2 < text.size() ? text[end + 2] : '-';
}

std::string PtyProcess::Printable(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "ESC";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      // Byte 3 becomes ^C, as 3 + 64 is 'C'.
      out += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string PtyProcess::TermiosText(const termios& mode) {
  std::ostringstream os;
  os << std::hex << mode.c_iflag << ":" << mode.c_oflag << ":" << mode.c_cflag << ":"
     << mode.c_lflag;
  // Without the cast the stream would print characters, not numbers.
  for (const cc_t c : mode.c_cc) os << ":" << static_cast<unsigned>(c);
  return os.str();
}

PtyProcess::Options IsolatedProgramOptions(const std::string& program, const std::string& home,
                                           std::string_view asan_extra,
                                           std::string_view tsan_extra) {
  PtyProcess::Options options;
  // Spawn can add or replace variables but not remove them, so env does it with -u. It then execs
  // the program under the same pid. A missing program therefore shows up as env's exit status, not
  // as a Spawn error.
  options.argv = {"/usr/bin/env"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("ALSA_")) {
      options.argv.emplace_back("-u");
      options.argv.emplace_back(entry.substr(0, entry.find('=')));
    }
  }
  options.argv.push_back("HOME=" + home);
  options.argv.push_back("XDG_CONFIG_HOME=" + home);
  for (const auto& [name, extra] :
       {std::pair{"ASAN_OPTIONS", asan_extra}, std::pair{"TSAN_OPTIONS", tsan_extra}}) {
    const char* old = getenv(name);
    // Nothing is put between the old value and the extra one, so any separator has to come with
    // the extra text.
    options.argv.push_back(std::string(name) + "=" + (old != nullptr ? old : "") +
                           std::string(extra));
  }
  options.argv.push_back(program);
  return options;
}

}  // namespace kestrelon::testing
