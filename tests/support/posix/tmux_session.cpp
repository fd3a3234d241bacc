/*
 * Drives a terminal program inside a private tmux server and reads its screen back as cells. A
 * session call builds an argument list, Tmux puts the socket options in front, and RunCommand
 * starts the client, gathers its output under a deadline and reaps it. A capture then goes through
 * ParseCapture, where one pen collects the attributes set by escape sequences and is copied into
 * the cell of each character. The other session calls need the server that a successful Start
 * leaves running, until Kill ends it.
 */
#include "support/posix/tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "host/code_page_437.h"
#include "support/screen_text.h"

extern char** environ;

namespace kestrelon::testing {

namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

constexpr milliseconds kCommandTimeout{10'000};

// The numbers of an SGR's parameter text; both ';' and ':' separate. An empty one reads as 0.
std::vector<int> SgrParameters(std::string_view text) {
  // Starting with one 0 makes the empty text of ESC[m read as {0}, a full reset; "1;31" gives {1,
  // 31}.
  std::vector<int> values(1, 0);
  for (const char c : text) {
    if (c == ';' || c == ':') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9') {
      values.back() = values.back() * 10 + (c - '0');
    }
  }
  return values;
}

void ApplySgr(std::string_view parameters, PaneCell& pen) {
  const std::vector<int> values = SgrParameters(parameters);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    // 38 and 48 take 5;n or 2;r;g;b.
    auto extended = [&](int* color) {
      // Palette entries below 16 keep their number and the rest collapse: 38;5;12 sets 12,
      // 38;5;200 sets kOtherColor. Skipping the two operands stops the loop from reading the 5 as
      // blink.
      if (i + 1 < values.size() && values[i + 1] == 5 && i + 2 < values.size()) {
        *color = values[i + 2] < 16 ? values[i + 2] : PaneCell::kOtherColor;
        i += 2;
      } else if (i + 1 < values.size() && values[i + 1] == 2) {
        *color = PaneCell::kOtherColor;
        // Steps over 2, r, g and b, or to the last parameter if the list is cut short. In
        // 38;2;10;20;30;1 i goes from 0 to 4, and the loop's own increment then lands on the 1 for
        // bold.
        i += std::min<std::size_t>(4, values.size() - 1 - i);
      }
    };
    if (v == 0) {
      pen = PaneCell{};
    } else if (v == 1) {
      pen.bold = true;
    } else if (v == 22) {
      pen.bold = false;
    } else if (v == 5 || v == 6) {
      pen.blink = true;
    } else if (v == 25) {
      pen.blink = false;
    } else if (v == 7) {
      pen.reverse = true;
    } else if (v == 27) {
      pen.reverse = false;
    } else if (v >= 30 && v <= 37) {
      pen.foreground = v - 30;
    } else if (v == 38) {
      extended(&pen.foreground);
    } else if (v == 39) {
      pen.foreground = PaneCell::kDefaultColor;
    } else if (v >= 40 && v <= 47) {
      pen.background = v - 40;
    } else if (v == 48) {
      extended(&pen.background);
    } else if (v == 49) {
      pen.background = PaneCell::kDefaultColor;
    } else if (v >= 90 && v <= 97) {
      pen.foreground = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      pen.background = v - 100 + 8;
    }
  }
}

// Skips an escape sequence starting at text[*at] (the ESC); applies it when it is an SGR.
void TakeEscape(std::string_view text, std::size_t* at, PaneCell& pen) {
  std::size_t i = *at + 1;
  if (i >= text.size()) {
    *at = i;
    return;
  }
  if (text[i] == '[') {
    const std::size_t start = i + 1;
    // A control sequence runs to its first byte in 0x40-0x7E. For ESC[1;31m at offset 0, end stops
    // at 6 on the m, ApplySgr gets "1;31" and *at becomes 7; without a final byte *at goes to the
    // end of the text.
    std::size_t end = start;
    while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
    if (end < text.size() && text[end] == 'm') ApplySgr(text.substr(start, end - start), pen);
    *at = std::min(end + 1, text.size());
  } else if (text[i] == ']') {
    // OSC, ended by BEL or ST.
    std::size_t end = i + 1;
    // Stops at the first byte of the terminator: BEL is one byte to skip, ST (ESC and a backslash)
    // is two. Clamping to the text size covers a missing terminator.
    while (end < text.size() && text[end] != '\a' &&
           !(text[end] == '\x1b' && end + 1 < text.size() && text[end + 1] == '\\')) {
      ++end;
    }
    *at = std::min(end + (end < text.size() && text[end] == '\a' ? 1 : 2), text.size());
  } else {
    *at = i + 1;
  }
}

// Drops the variables that tie a process to a surrounding tmux session. The strings still belong
// to environ; only the array is new, and it ends with the null that posix_spawnp needs.
std::vector<char*> Environment() {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("TMUX=") || text.starts_with("TMUX_PANE=")) continue;
    env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

struct Spawned {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end: stdout and stderr together
};

// Starts argv[0] (looked up in PATH) with stdin from /dev/null and stdout and stderr into a
// pipe.
std::optional<Spawned> Spawn(const std::vector<std::string>& argv) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = Environment();
  Spawned spawned;
  const int result =
      posix_spawnp(&spawned.pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file after the child exits.
  close(out_pipe[1]);
  if (result != 0) {
    close(out_pipe[0]);
    return std::nullopt;
  }
  spawned.stdout_fd = out_pipe[0];
  return spawned;
}

// Reaps pid within timeout, killing it when the timeout passes. The exit status, or -1.
int Reap(pid_t pid, milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (Steady::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
}

// Runs a command to its end and gives back its output and exit status (-1 when it failed to
// start, was killed, or outran the timeout).
int RunCommand(const std::vector<std::string>& argv, std::string* out, milliseconds timeout) {
  const std::optional<Spawned> spawned = Spawn(argv);
  if (!spawned) return -1;
  const auto deadline = Steady::now() + timeout;
  std::string collected;
  bool timed_out = false;
  // Reading while the command runs keeps it from blocking on a full pipe. The time left is worked
  // out anew each round, so interrupted polls cannot extend the deadline.
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{spawned->stdout_fd, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(spawned->stdout_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    collected.append(buffer, static_cast<std::size_t>(n));
  }
  close(spawned->stdout_fd);
  // Killing first means that Reap has only to collect the process. Output read before the timeout
  // still goes to *out, though the result is -1.
  if (timed_out) kill(spawned->pid, SIGKILL);
  const int status = Reap(spawned->pid, milliseconds(timed_out ? 1000 : 5000));
  if (out != nullptr) *out = std::move(collected);
  return timed_out ? -1 : status;
}

}  // namespace

PaneScreen::PaneScreen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

// Cells lie row by row: with 80 columns, row 2 column 1 is index 80. Callers must keep row within
// 1 to rows_ and column within 1 to columns_.
const PaneCell& PaneScreen::At(int row, int column) const {
  return cells_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column - 1)];
}

PaneCell& PaneScreen::At(int row, int column) {
  return cells_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column - 1)];
}

std::string PaneScreen::RowText(int row, int first, int last) const {
  if (last < 0) last = columns_;
  std::string out;
  for (int column = first; column <= last; ++column)
    host::AppendUtf8(out, At(row, column).character);
  return out;
}

// Looks at one row at a time, so text that runs over the end of a row is not found.
bool PaneScreen::Contains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

namespace {
ShownCell Shown(const PaneCell& cell) {
  return {cell.character, cell.foreground, cell.background, cell.blink, cell.bold, cell.reverse};
}
}  // namespace

int PaneScreen::ConsoleAttribute(const PaneCell& cell) { return ConsoleAttributeOf(Shown(cell)); }

::testing::AssertionResult PaneScreen::ShowsCells(const screen::CellGrid& expected) const {
  return ShowsGrid(
      expected, rows_, columns_, [this](int row, int column) { return Shown(At(row, column)); },
      [this](int row) { return RowText(row); });
}

PaneScreen ParseCapture(std::string_view text, int rows, int columns) {
  PaneScreen screen(rows, columns);
  PaneCell pen;
  int row = 1;
  int column = 1;
  std::size_t at = 0;
  while (at < text.size() && row <= rows) {
    const char c = text[at];
    if (c == '\x1b') {
      TakeEscape(text, &at, pen);
      continue;
    }
    if (c == '\n') {
      ++at;
      ++row;
      column = 1;
      continue;
    }
    // Wrapping waits for a character beyond the width, so a line of exactly 80 in an 80-column
    // pane leaves column at 81 and its newline moves down just one row.
    const char32_t character = NextUtf8Character(text, &at);
    if (column > columns) {
      // A joined wrapped line goes on in the next row.
      ++row;
      column = 1;
      if (row > rows) break;
    }
    PaneCell& cell = screen.At(row, column);
    cell = pen;
    cell.character = character;
    ++column;
  }
  return screen;
}

std::unique_ptr<TmuxSession> TmuxSession::Start(const Options& options, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<TmuxSession> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  auto session = std::make_unique<TmuxSession>(Token{});
  char pattern[] = "/tmp/kestrelon-tmux-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return fail(std::string("mkdtemp: ") + std::strerror(errno));
  session->directory_ = pattern;
  session->socket_ = session->directory_ + "/socket";
  session->target_ = "kestrelon";
  session->rows_ = options.rows;
  session->columns_ = options.columns;

  // A ";" argument of its own separates tmux commands, so one client call creates the detached
  // session and sets its options. Without a status line and with a manual window size the pane
  // keeps the rows and columns that ParseCapture is later given.
  std::string out;
  if (!session->Tmux(
          {"new-session", "-d", "-s", session->target_, "-x", std::to_string(options.columns), "-y",
           std::to_string(options.rows), options.command, ";", "set-option", "-g", "status", "off",
           ";", "set-option", "-g", "window-size", "manual"},
          &out)) {
    // Returning destroys the session, so Kill also runs after this failure and removes the
    // directory.
    return fail("tmux new-session failed: " + out);
  }
  return session;
}

TmuxSession::~TmuxSession() { Kill(); }

bool TmuxSession::Tmux(const std::vector<std::string>& arguments, std::string* out) {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunCommand(argv, out, kCommandTimeout) == 0;
}

bool TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", target_};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  return Tmux(arguments);
}

// With -l tmux looks up no key names: "Enter" is typed as five letters.
bool TmuxSession::SendText(std::string_view text) {
  return Tmux({"send-keys", "-t", target_, "-l", std::string(text)});
}

std::optional<PaneScreen> TmuxSession::Capture() {
  std::string out;
  if (!Tmux({"capture-pane", "-p", "-e", "-J", "-t", target_}, &out)) return std::nullopt;
  return ParseCapture(out, rows_, columns_);
}

bool TmuxSession::WaitForText(std::string_view text, milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  while (true) {
    // Leaves out -e, since colour changes inside the text would break the match. A failed command
    // counts as not found yet, and there is at least one try even with a zero timeout.
    std::string out;
    if (Tmux({"capture-pane", "-p", "-J", "-t", target_}, &out) &&
        out.find(text) != std::string::npos) {
      return true;
    }
    if (Steady::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(25));
  }
}

std::optional<TmuxSession::PaneState> TmuxSession::State() {
  std::string out;
  if (!Tmux({"display-message", "-p", "-t", target_,
             "#{cursor_flag} #{cursor_x} #{cursor_y} #{pane_pid} #{pane_dead} #{pane_tty}"},
            &out)) {
    return std::nullopt;
  }
  std::istringstream in(out);
  int visible = 1;
  int x = 0;
  int y = 0;
  long pid = -1;
  int dead = 0;
  std::string tty;
  // For "1 0 4 1234 0 /dev/pts/3" the cursor is visible at column 1, row 5, because tmux counts
  // both from 0. A missing field or a malformed number fails the whole read.
  if (!(in >> visible >> x >> y >> pid >> dead >> tty)) return std::nullopt;
  PaneState state;
  state.cursor_visible = visible != 0;
  state.cursor_column = x + 1;
  state.cursor_row = y + 1;
  state.pid = static_cast<pid_t>(pid);
  state.dead = dead != 0;
  state.tty = tty;
  return state;
}

void TmuxSession::Kill() {
  if (killed_) return;
  killed_ = true;
  // The server must go first: the client reaches it through the socket in the directory removed
  // next. The error_code overload reports a failed removal without throwing, which matters because
  // the destructor runs this too.
  Tmux({"kill-server"});
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace kestrelon::testing
