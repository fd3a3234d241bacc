// The guest side of the Linux console tests: a static program run inside the virtual machine.
//
//   vt_guest run STATUS PROGRAM [ARG...]  PROGRAM on tty1 as its session's controlling
//                                         terminal; its end written to STATUS as "exit N" or
//                                         "signal N" (written whole, then renamed)
//   vt_guest state                        tty1's keyboard mode, lock flags, termios and the
//                                         VGA cursor: "mode M leds L termios I O C L cursor on|off"
//   vt_guest screen                       /dev/vcsa1 as one line of hex

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kConsole = "/dev/tty1";
constexpr unsigned short kCrtcIndex = 0x3D4;
constexpr unsigned char kCursorStart = 0x0A;
constexpr unsigned char kCursorEnd = 0x0B;
constexpr unsigned char kCursorOff = 0x20;
constexpr unsigned char kScanLine = 0x1F;

// The CRTC shows no cursor when told so, or when its first scan line lies below its last, which
// is how the console hides it.
bool CursorShown() {
  outb(kCursorStart, kCrtcIndex);
  const unsigned char start = inb(kCrtcIndex + 1);
  outb(kCursorEnd, kCrtcIndex);
  const unsigned char end = inb(kCrtcIndex + 1);
  return (start & kCursorOff) == 0 && (start & kScanLine) <= (end & kScanLine);
}

int Run(const char* status_path, char** program) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    setsid();
    const int fd = open(kConsole, O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 1) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    tcsetpgrp(0, getpid());
    char term[] = "TERM=linux";
    char path[] = "PATH=/bin";
    char home[] = "HOME=/";
    char* environment[] = {term, path, home, nullptr};
    execve(program[0], program, environment);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  const std::string text = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status));
  const std::string partial = std::string(status_path) + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s\n", text.c_str());
  std::fclose(out);
  return std::rename(partial.c_str(), status_path) == 0 ? 0 : 1;
}

int State() {
  const int fd = open(kConsole, O_RDONLY | O_NOCTTY);
  int mode = -1;
  unsigned char leds = 0;
  termios modes{};
  const bool ok = fd >= 0 && ioctl(fd, KDGKBMODE, &mode) == 0 && ioctl(fd, KDGKBLED, &leds) == 0 &&
                  tcgetattr(fd, &modes) == 0;
  if (fd >= 0) close(fd);
  if (!ok) {
    std::perror("vt_guest state");
    return 1;
  }
  if (ioperm(kCrtcIndex, 2, 1) != 0) {
    std::perror("vt_guest ioperm");
    return 1;
  }
  std::printf("mode %d leds %d termios %x %x %x %x cursor %s\n", mode, leds & 7, modes.c_iflag,
              modes.c_oflag, modes.c_cflag, modes.c_lflag, CursorShown() ? "on" : "off");
  return 0;
}

int Screen() {
  const int fd = open("/dev/vcsa1", O_RDONLY);
  if (fd < 0) return 1;
  std::string hex;
  unsigned char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", buffer[i]);
      hex += pair;
    }
  }
  close(fd);
  std::printf("%s\n", hex.c_str());
  return n == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "run") == 0) return Run(argv[2], argv + 3);
  if (argc == 2 && std::strcmp(argv[1], "state") == 0) return State();
  if (argc == 2 && std::strcmp(argv[1], "screen") == 0) return Screen();
  std::fputs("usage: vt_guest run STATUS PROGRAM [ARG...] | state | screen\n", stderr);
  return 2;
}
