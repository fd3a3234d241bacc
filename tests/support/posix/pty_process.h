#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::testing {

// A program running in a pseudo-terminal of its own, as a person's terminal would run it:
// the pty is its controlling terminal, its stdout and stderr, and (by default) its stdin.
// The test plays the terminal: it writes what the keyboard sends and reads what the program
// writes. Every wait has a timeout; nothing here blocks for ever.
class PtyProcess {
 public:
  enum class Stdin {
    kPty,      // the pty, like an interactive run
    kDevNull,  // </dev/null
    kFile,     // <stdin_file
    kPipe,     // a pipe the test writes with WriteStdin and closes with CloseStdin
    kClosed,   // <&-
  };

  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    int rows = 25;
    int columns = 80;
    Stdin stdin_kind = Stdin::kPty;
    std::string stdin_file;              // for Stdin::kFile
    std::string type_ahead;              // in the pty's input before the program starts
    std::vector<std::string> extra_env;  // "NAME=value", over this process's environment
    // As a job of a shell with job control: the program runs in a process group of its own in
    // the terminal's foreground, below a session leader that waits for it and ends as it ends.
    // Only there does a SIGTSTP stop the program; in a group of its own the kernel drops it.
    bool job_control = false;
    // With job_control: the job starts in the background, as with `&`; the session leader keeps
    // the terminal.
    bool in_background = false;
  };

  // How the process ended.
  struct Status {
    bool exited = false;  // by exit or _exit: code holds the status
    int code = -1;
    int signal = 0;  // killed by this signal
    bool core_dumped = false;
    std::string Describe() const;
  };

  // Starts the program. On failure returns nullptr and puts the reason in *error.
  static std::unique_ptr<PtyProcess> Spawn(const Options& options, std::string* error = nullptr);

  // Kills the program (SIGKILL) if it still runs, and reaps it.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // The program's pid (below the session leader with job_control).
  pid_t pid() const { return program_pid_; }

  // The keyboard side: bytes into the pty, as typed keys.
  bool Write(std::string_view bytes);
  // Stdin::kPipe only.
  bool WriteStdin(std::string_view bytes);
  void CloseStdin();

  // Everything the program wrote to the pty so far (what the test has read).
  const std::string& output() const { return output_; }
  // Reads until text shows in output() at or after position from, or the timeout passes.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                     std::size_t from = 0);
  // Reads whatever comes within the duration.
  void ReadFor(std::chrono::milliseconds duration);

  // While paused nothing is read, as from a terminal that has stopped taking output: once
  // the pty's buffer is full the program's writes block.
  void PauseReading(bool paused) { reading_paused_ = paused; }
  // Suspends the pty's output (tcflow TCOOFF on its program side), as a terminal under flow
  // control: every write of the program waits, at once, until it is resumed.
  bool SuspendOutput(bool suspended);

  // With job_control, as the shell does: gives the terminal to the job (fg), or takes it back for
  // the session leader (when the job has stopped). True once done.
  bool GiveTerminalToJob();
  bool TakeTerminalBack();
  // Sets the pty's modes, as a shell's line editor or stty does.
  bool SetTermios(const termios& mode);

  // What the shell would read next from the terminal: the bytes left in the pty's input queue,
  // a partial line too, taken at once (the modes are set back afterwards).
  std::string PendingInput();

  // Sets the pty's size; the program gets SIGWINCH.
  bool Resize(int rows, int columns);
  bool Signal(int sig);
  // Closes the terminal side, as a terminal window that is closed: the program sees a hang-up.
  void Hangup();

  // Waits for the end of the program, reading its output meanwhile. Nothing on timeout.
  std::optional<Status> WaitExit(std::chrono::milliseconds timeout);
  bool running() const { return !status_.has_value(); }

  // The pty's modes now, and as they were when the program started.
  termios Termios() const;
  const termios& initial_termios() const { return initial_termios_; }
  // The modes as text in the manner of `stty -g`, so that two readings compare as strings.
  static std::string TermiosText(const termios& mode);
  // Bytes as readable text for a failure message: ESC, \n and ^X for the control bytes.
  static std::string Printable(std::string_view bytes);

  // The state letter of /proc/<pid>/stat (R, S, T, Z, X ...); '-' once the process is gone.
  static char ProcessState(pid_t pid);
  // Whether the process has ended: a zombie, being reaped (X) or reaped already.
  static bool HasEnded(char state) { return state == 'Z' || state == 'X' || state == '-'; }

 private:
  PtyProcess() = default;
  // Reads what is there within timeout; false once the pty has no writer left.
  bool ReadSome(std::chrono::milliseconds timeout);
  bool Reap(bool block);
  bool TellLeader(char command);

  pid_t pid_ = -1;  // the child this process reaps
  pid_t program_pid_ = -1;
  int master_fd_ = -1;
  int stdin_pipe_fd_ = -1;
  int control_fd_ = -1;  // job_control: the session leader's commands
  std::string slave_name_;
  int flow_fd_ = -1;  // the program's side, opened for SuspendOutput
  bool master_closed_ = false;
  bool reading_paused_ = false;
  std::string output_;
  termios initial_termios_{};
  std::optional<Status> status_;
};

// Options that run program with HOME and XDG_CONFIG_HOME at home (so alsa-lib reads the
// test's .asoundrc), without the test's own ALSA_ variables, and with asan_extra and
// tsan_extra appended to the sanitizer options. Goes through env(1).
PtyProcess::Options IsolatedProgramOptions(const std::string& program, const std::string& home,
                                           std::string_view asan_extra,
                                           std::string_view tsan_extra);

}  // namespace kestrelon::testing
