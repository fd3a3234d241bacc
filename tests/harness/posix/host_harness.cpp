// A small program on the real host layer, for process tests in a pseudo-terminal.
//
//   host_harness [keys|nobreak|endonbreak|flood|crash:abort|crash:terminate|crash:segv][+stderr]
//                [shared]
//
// It arms the break key (not with nobreak), hides the cursor with a restore sequence to show
// it again, and writes one line for each event:
//   "ready <rows> <columns>"  once it waits for keys
//   "key <code> [<scan>]"     what PollKey gave, as numbers
//   "break"                   the break-key handler ran
//   "resize <rows> <columns>" the terminal was resized, or is to be drawn anew
//   "encoding"                the terminal said it does not decode UTF-8
//   "release"                 EndProgram ran its release hooks
// The key q ends it through EndProgram, and so does the break key in endonbreak mode. In a crash
// mode the first key crashes it; in flood mode the first key starts endless output. With +stderr
// each key is first told on standard error, "stderr: key <code>", as a library would, and the
// first by a child process too, "stderr: a child". With shared the output is written on the
// description shared with the shell, as where no other can be had.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/posix/posix_clock.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"

extern char** environ;

namespace {

using kestrelon::host::Host;
using kestrelon::host::posix::PosixClock;
using kestrelon::host::posix::PosixProcess;
using kestrelon::host::posix::PosixTerminal;

void Crash(std::string_view how) {
  if (how == "abort") std::abort();
  if (how == "terminate") throw std::runtime_error("uncaught");
  if (how == "segv") raise(SIGSEGV);
}

void TellStandardError(const std::string& key_line, bool first) {
  std::fprintf(stderr, "stderr: %s\n", key_line.c_str());
  if (!first) return;
  char sh[] = "sh";
  char dash_c[] = "-c";
  char command[] = "echo 'stderr: a child' >&2";
  char* argv[] = {sh, dash_c, command, nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "keys";
  const bool tell_stderr = mode.ends_with("+stderr");
  if (tell_stderr) mode.remove_suffix(std::string_view("+stderr").size());
  bool first_key = true;
  const bool shared = argc > 2 && std::string_view(argv[2]) == "shared";
  PosixTerminal terminal(
      0, 1,
      shared ? PosixTerminal::OutputDescription::kShared : PosixTerminal::OutputDescription::kOwn);
  PosixClock clock;
  PosixProcess process(terminal);
  Host host(clock, terminal, process);

  const auto say = [&terminal](const std::string& line) { terminal.Write(line + "\n"); };
  const auto size_text = [&terminal] {
    const auto size = terminal.GetSize();
    return std::to_string(size.rows) + " " + std::to_string(size.columns);
  };
  terminal.SetResizeHandler([&] { say("resize " + size_text()); });
  terminal.SetEncodingHandler([&] { say("encoding"); });
  host.AddReleaseHook([&] { say("release"); });

  host.Run([&] {
    host.StartProgram();
    if (mode != "nobreak") {
      host.ArmBreakKey([&] {
        say("break");
        if (mode == "endonbreak") host.EndProgram();
      });
    }
    terminal.Write("\x1b[?25l");
    terminal.AddRestoreSequence("\x1b[?25h");
    say("ready " + size_text());
    for (;;) {
      host.WaitForKey();
      host.CheckEvents();
      const std::string key = host.PollKey();
      if (key.empty()) continue;
      std::string line = "key";
      for (const unsigned char c : key) line += " " + std::to_string(c);
      if (tell_stderr) TellStandardError(line, first_key);
      first_key = false;
      if (mode.starts_with("crash:")) Crash(mode.substr(6));
      if (mode == "flood") {
        const std::string lines(4096, '#');
        for (;;) {
          terminal.Write(lines);
          terminal.WaitUntilWritten();
        }
      }
      say(line);
      if (key == "q") host.EndProgram();
    }
  });
}
