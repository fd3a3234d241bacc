/*
 * Boots a throwaway QEMU machine around the program under test and lets a test type keys into it,
 * run shell lines in it and read its text console. Start packs the program, its libraries, busybox
 * and a helper into an initramfs in a temporary directory, forks QEMU and connects to two Unix
 * sockets. The control socket is the guest's second serial port, where the init script answers one
 * command at a time; the QMP socket carries the key events. ReadLine serves both, each with its
 * own buffer for bytes that came after a line's end. The destructor ends whatever Start got as far
 * as making.
 */
#include "support/linux/console_vm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrelon::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Software emulation boots in 6 to 11 s on an idle machine; a busy one, running several
// machines and the other tests, takes longer.
constexpr auto kBootTimeout = 120s;
// Bounds the whole handshake in Start, its two reads sharing one deadline, and then each later
// request on its own.
constexpr auto kQmpTimeout = 10s;

// Mounts what the console needs, then runs each line from the second serial port and answers
// with "@@ <status>".
constexpr std::string_view kInit = R"(#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
stty -F /dev/ttyS1 raw -echo
exec </dev/ttyS1 >/dev/ttyS1 2>&1
echo READY
while IFS= read -r line; do
  eval "$line"
  echo "@@ $?"
done
)";

// A file that cannot be opened reads as empty, so a failure message can quote a log that QEMU
// never got to write.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shared libraries and the loader that ldd lists for program.
std::vector<std::string> SharedLibraries(const std::string& program) {
  std::vector<std::string> paths;
  FILE* ldd = popen(("ldd '" + program + "'").c_str(), "r");
  if (ldd == nullptr) return paths;
  char line[1024];
  while (std::fgets(line, sizeof line, ldd) != nullptr) {
    const std::string_view text(line);
    // From "libc.so.6 => /lib/libc.so.6 (0x7f...)" this takes /lib/libc.so.6: from the first slash
    // to the next space. The loader's line has no arrow and starts with its path, and the same
    // rule fits it.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) continue;  // linux-vdso
    const std::size_t end = text.find_first_of(" \n", slash);
    paths.emplace_back(text.substr(slash, end - slash));
  }
  pclose(ldd);
  return paths;
}

// Reports its own failure, so callers just return. An error in making the folder is overwritten by
// copy_file's result, which fails in turn if the folder is not there.
bool Copy(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::create_directories(fs::path(to).parent_path(), error);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) {
    ADD_FAILURE() << "copy " << from << ": " << error.message();
    return false;
  }
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add, error);
  return true;
}

// Returns -1 without reporting a test failure: Start calls this again and again until QEMU has
// made its sockets, so early refusals are expected.
int ConnectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating zero; a longer one is refused rather than cut to a
  // different name.
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes lower-case digits only; -1 for other characters makes Screen stop decoding.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Returns the newest kernel this user can read, or an empty path with the reason. The last member
// is true only when kernels exist but none is readable.
GuestKernel ConsoleVm::FindKernel(const std::string& root) {
  // Debian and Ubuntu keep vmlinuz-VERSION in /boot, Fedora and Arch Linux (also) VERSION/vmlinuz
  // in /usr/lib/modules, openSUSE a vmlinuz link in /boot.
  struct Candidate {
    std::string version;
    std::string path;
  };
  std::vector<Candidate> kernels;
  std::error_code error;
  // With an error code instead of exceptions, a missing folder gives an empty loop, so a
  // distribution that lacks one of the two places needs no special case.
  for (const auto& entry : fs::directory_iterator(root + "/boot", error)) {
    const std::string name = entry.path().filename().string();
    // The bare link has no version to compare. Its empty string sorts before every real version,
    // so the backward walk below tries it last.
    if (name == "vmlinuz") kernels.push_back({"", entry.path().string()});
    if (name.starts_with("vmlinuz-")) kernels.push_back({name.substr(8), entry.path().string()});
  }
  for (const auto& entry : fs::directory_iterator(root + "/usr/lib/modules", error)) {
    const fs::path kernel = entry.path() / "vmlinuz";
    if (fs::is_regular_file(kernel, error)) {
      kernels.push_back({entry.path().filename().string(), kernel.string()});
    }
  }
  if (kernels.empty()) {
    return {"",
            "no kernel in " + root + "/boot or " + root +
                "/usr/lib/modules: install the distribution's kernel package (tools/deps.sh "
                "check)",
            false};
  }
  std::stable_sort(kernels.begin(), kernels.end(), [](const Candidate& a, const Candidate& b) {
    return strverscmp(a.version.c_str(), b.version.c_str()) < 0;  // 6.10 after 6.9
  });
  std::string unreadable;
  // Newest first, passing over unreadable ones: with 6.9 readable and 6.10 not, 6.9 is returned.
  // Where both places hold the same version, the stable sort leaves the modules copy later, so it
  // is tried first.
  for (auto kernel = kernels.rbegin(); kernel != kernels.rend(); ++kernel) {
    if (access(kernel->path.c_str(), R_OK) == 0) return {kernel->path, "", false};
    unreadable += (unreadable.empty() ? "" : ", ") + kernel->path;
  }
  // Ubuntu installs its kernels readable by root alone.
  return {"",
          "only root may read the kernels here (" + unreadable +
              "): run the console tests as root, or make one readable to all "
              "(sudo chmod 0644 " +
              kernels.back().path + ")",
          true};
}

// Null on failure, which Start has already reported. The half-started machine is then destroyed
// here, taking its process, sockets and directory with it.
std::unique_ptr<ConsoleVm> ConsoleVm::Boot(const std::string& program, const std::string& vt_guest,
                                           const std::string& kernel_arguments) {
  std::unique_ptr<ConsoleVm> vm(new ConsoleVm);
  if (!vm->Start(program, vt_guest, kernel_arguments)) return nullptr;
  return vm;
}

bool ConsoleVm::Start(const std::string& program, const std::string& vt_guest,
                      const std::string& kernel_arguments) {
  char pattern[] = "/tmp/kestrelon-vm-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return false;
  }
  // Set only once the directory exists; the destructor takes an empty dir_ to mean there is
  // nothing to remove.
  dir_ = pattern;
  const GuestKernel found = FindKernel();
  if (found.path.empty()) {
    ADD_FAILURE() << found.reason;
    return false;
  }
  const std::string& kernel = found.path;

  const std::string root = dir_ + "/root";
  for (const char* folder : {"bin", "dev", "proc", "sys", "tmp"}) {
    fs::create_directories(root + "/" + folder);
  }
  // Only the libraries of program are packed, so busybox and vt_guest must run with these or with
  // none. A statically linked program has no library paths to list and is refused below.
  std::vector<std::string> libraries = SharedLibraries(program);
  if (libraries.empty()) {
    ADD_FAILURE() << "ldd lists nothing for " << program;
    return false;
  }
  if (!Copy("/bin/busybox", root + "/bin/busybox") || !Copy(vt_guest, root + "/bin/vt_guest") ||
      !Copy(program, root + "/kestrelon")) {
    return false;
  }
  for (const std::string& library : libraries) {
    // The library's path is absolute, so appending it to root puts the file at the same path in
    // the guest, where the loader looks for it.
    if (!Copy(library, root + library)) return false;
  }
  std::ofstream(root + "/init") << kInit;
  fs::permissions(root + "/init", fs::perms::owner_all);
  const std::string image = dir_ + "/initramfs.cpio";
  // Packing from inside root makes the names relative, so they unpack at the guest's own root. The
  // kernel expects the newc format for an initramfs.
  const std::string pack = "cd '" + root + "' && find . | cpio -o -H newc --quiet >'" + image +
                           "' 2>'" + dir_ + "/cpio.log'";
  if (std::system(pack.c_str()) != 0) {
    ADD_FAILURE() << "cpio failed: " << ReadFile(dir_ + "/cpio.log");
    return false;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);

  const std::string control_socket = dir_ + "/control.sock";
  const std::string qmp_socket = dir_ + "/qmp.sock";
  // The order of the two -serial options matters: the first is ttyS0, the kernel's console,
  // written to kernel.log, and the second is ttyS1, which the init script reads. With wait=off
  // QEMU starts without waiting for a client. On a kernel panic, panic=-1 reboots at once and
  // -no-reboot turns that into an exit, so the wait for READY fails early instead of running out
  // its time.
  std::vector<std::string> args = {
      "qemu-system-x86_64",
      "-accel",
      "tcg",  // KVM guests hang before the kernel's first line here
      "-machine",
      "pc",
      "-m",
      "256",
      "-smp",
      "1",
      "-display",
      "none",
      "-vga",
      "std",
      "-nic",
      "none",
      "-no-reboot",
      "-monitor",
      "none",
      "-parallel",
      "none",
      "-kernel",
      kernel,
      "-initrd",
      image,
      "-append",
      "console=ttyS0 vga=normal loglevel=4 panic=-1 rdinit=/init" +
          (kernel_arguments.empty() ? "" : " " + kernel_arguments),
      "-serial",
      "file:" + dir_ + "/kernel.log",
      "-chardev",
      "socket,id=control,path=" + control_socket + ",server=on,wait=off",
      "-serial",
      "chardev:control",
      "-qmp",
      "unix:" + qmp_socket + ",server=on,wait=off"};
  // These point into the strings of args, which must not change or move before execvp. The null
  // pointer ends the list.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string qemu_log = dir_ + "/qemu.log";
  const pid_t test = getpid();
  qemu_ = fork();
  if (qemu_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  if (qemu_ == 0) {
    // A test ended from outside (ctest's timeout) takes its machine with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died between fork and prctl, its death signal has already been missed. The child
    // then has another parent, and leaves by itself.
    if (getppid() != test) _exit(1);
    const int log = open(qemu_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "exec qemu-system-x86_64: %s\n", std::strerror(errno));
    // Ends without the exit handlers and buffered output inherited from the test process. The
    // message above went to qemu.log, which Start quotes when it sees the child gone.
    _exit(127);
  }

  const auto boot_deadline = Clock::now() + kBootTimeout;
  const auto exited = [&] {
    int status = 0;
    if (waitpid(qemu_, &status, WNOHANG) != qemu_) return false;
    // The process is reaped and its number may be given to another, so the destructor must no
    // longer signal it.
    qemu_ = -1;
    return true;
  };
  // The sockets appear some time after the fork. Each round tries only the one still missing, and
  // an exit of QEMU ends the wait at once.
  while (control_fd_ < 0 || qmp_fd_ < 0) {
    if (exited()) {
      ADD_FAILURE() << "qemu ended at once (install qemu-system-x86: tools/deps.sh check):\n"
                    << ReadFile(qemu_log);
      return false;
    }
    if (Clock::now() >= boot_deadline) {
      ADD_FAILURE() << "qemu opened no sockets:\n" << ReadFile(qemu_log);
      return false;
    }
    if (control_fd_ < 0) control_fd_ = ConnectUnix(control_socket);
    if (qmp_fd_ < 0) qmp_fd_ = ConnectUnix(qmp_socket);
    std::this_thread::sleep_for(20ms);
  }
  std::string line;
  const auto qmp_deadline = Clock::now() + kQmpTimeout;
  // QEMU speaks first with a greeting, and takes no other command until qmp_capabilities has been
  // answered. Skipping either read would leave a stale line to be taken for a later request's
  // answer.
  if (!ReadLine(qmp_fd_, qmp_buffer_, line, qmp_deadline) ||
      !WriteAll(qmp_fd_, "{\"execute\":\"qmp_capabilities\"}\n") ||
      !ReadLine(qmp_fd_, qmp_buffer_, line, qmp_deadline) ||
      line.find("\"return\"") == std::string::npos) {
    ADD_FAILURE() << "no QMP handshake: " << line;
    return false;
  }
  // The deadline is the one set before the sockets were opened, so the whole boot shares it. Other
  // lines before READY are dropped.
  while (line.find("READY") == std::string::npos) {
    if (!ReadLine(control_fd_, control_buffer_, line, boot_deadline)) {
      ADD_FAILURE() << "the guest did not boot to its shell in "
                    << std::chrono::seconds(kBootTimeout).count() << " s; kernel log:\n"
                    << KernelLog() << "\nqemu:\n"
                    << ReadFile(qemu_log);
      return false;
    }
  }
  return true;
}

ConsoleVm::~ConsoleVm() {
  if (control_fd_ >= 0) close(control_fd_);
  if (qmp_fd_ >= 0) close(qmp_fd_);
  // The check matters beyond tidiness: kill with -1 would signal every process the user may
  // signal.
  if (qemu_ > 0) {
    kill(qemu_, SIGKILL);
    // Waiting reaps the child and makes sure QEMU has stopped writing its logs before the
    // directory is removed.
    while (waitpid(qemu_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string ConsoleVm::KernelLog() const { return ReadFile(dir_ + "/kernel.log"); }

bool ConsoleVm::WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed socket
    // into an error return; otherwise SIGPIPE would end the test program.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Takes one line, without its line end, out of buffer, reading more only when no whole line is
// there. What follows the line stays for the next call, so a descriptor must keep the same buffer
// throughout. False means the deadline passed, the other end closed or an error came; an
// unfinished line remains in buffer.
bool ConsoleVm::ReadLine(int fd, std::string& buffer, std::string& line,
                         Clock::time_point deadline) {
  for (;;) {
    const std::size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer.erase(0, end + 1);
      return true;
    }
    // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be 0 and count as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Sends one line to the guest's shell and gathers output up to the "@@ " line with its status:
// "a", "b", "@@ 0" gives output "a\nb\n" and status 0. The command must hold no newline, as each
// line gets its own answer, and its output must end in one, or the marker joins the last line and
// is not recognised.
std::optional<GuestReply> ConsoleVm::Run(std::string_view command,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!WriteAll(control_fd_, std::string(command) + "\n")) return std::nullopt;
  GuestReply reply;
  std::string line;
  while (ReadLine(control_fd_, control_buffer_, line, deadline)) {
    if (line.starts_with("@@ ")) {
      reply.status = std::atoi(line.c_str() + 3);
      return reply;
    }
    reply.output += line + "\n";
  }
  ADD_FAILURE() << "the guest did not answer `" << command << "`; so far: " << reply.output;
  return std::nullopt;
}

// The keys go down together as one combination and QEMU releases them itself. Names are pasted
// into the JSON unescaped, so they must be plain qcodes such as "ctrl".
bool ConsoleVm::SendKeys(const std::vector<std::string_view>& qcodes) {
  std::string keys;
  for (const std::string_view qcode : qcodes) {
    if (!keys.empty()) keys += ',';
    keys += R"({"type":"qcode","data":")" + std::string(qcode) + "\"}";
  }
  return Qmp(R"({"execute":"send-key","arguments":{"keys":[)" + keys + "]}}");
}

// Sends only the press or only the release, in the order given; a key pressed here stays down
// until a second call with down false.
bool ConsoleVm::HoldKeys(const std::vector<std::string_view>& qcodes, bool down) {
  std::string events;
  for (const std::string_view qcode : qcodes) {
    if (!events.empty()) events += ',';
    events += R"({"type":"key","data":{"down":)" + std::string(down ? "true" : "false") +
              R"(,"key":{"type":"qcode","data":")" + std::string(qcode) + "\"}}}";
  }
  return Qmp(R"({"execute":"input-send-event","arguments":{"events":[)" + events + "]}}");
}

// QEMU may send events between request and answer; lines with neither "return" nor "error" are
// skipped. True means that QEMU took the request, not that the guest has handled the key.
bool ConsoleVm::Qmp(const std::string& request) {
  if (!WriteAll(qmp_fd_, request + "\n")) return false;
  const auto deadline = Clock::now() + kQmpTimeout;
  std::string line;
  while (ReadLine(qmp_fd_, qmp_buffer_, line, deadline)) {
    if (line.find("\"return\"") != std::string::npos) return true;
    if (line.find("\"error\"") != std::string::npos) {
      ADD_FAILURE() << request << ": " << line;
      return false;
    }
  }
  ADD_FAILURE() << request << ": no answer";
  return false;
}

std::optional<VcsaScreen> ConsoleVm::Screen() {
  const std::optional<GuestReply> reply = Run("vt_guest screen");
  if (!reply || reply->status != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  const std::string& hex = reply->output;
  // Two digits make a byte: "19" is 1 * 16 + 9 = 25. The digits must come on one line, since a
  // newline within them ends the decoding and the size check below then fails.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  VcsaScreen screen;
  if (bytes.size() < 4) return std::nullopt;
  screen.rows = bytes[0];
  screen.columns = bytes[1];
  // The helper's bytes give the column before the row, both counted from 0; the screen counts from
  // 1.
  screen.cursor_column = bytes[2] + 1;
  screen.cursor_row = bytes[3] + 1;
  // The exact size, 4 + 2 * 25 * 80 = 4004 bytes for 25 rows of 80, is what keeps the unchecked
  // reads below within bytes.
  if (screen.rows != screen::kRows || screen.columns != screen::kColumns ||
      bytes.size() != 4 + std::size_t{2} * screen::kRows * screen::kColumns) {
    ADD_FAILURE() << "the console is " << screen.rows << " x " << screen.columns << ", "
                  << bytes.size() << " bytes";
    return std::nullopt;
  }
  std::size_t at = 4;
  for (auto& row : screen.cells) {
    for (screen::Cell& cell : row) {
      cell.code = bytes[at++];
      cell.attribute = bytes[at++];
    }
  }
  return screen;
}

}  // namespace kestrelon::testing
