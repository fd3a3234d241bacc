#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace kestrelon::testing {

// What /dev/vcsa1 holds: the console's size, its cursor (1-based) and every cell, a code page
// 437 glyph code with its VGA attribute.
struct VcsaScreen {
  int rows = 0;
  int columns = 0;
  int cursor_row = 0;
  int cursor_column = 0;
  screen::CellGrid cells{};
};

// A guest command's exit status and what it wrote.
struct GuestReply {
  int status = -1;
  std::string output;
};

// The kernel a guest boots.
struct GuestKernel {
  std::string path;                 // empty when there is none to boot
  std::string reason;               // why, then
  bool only_root_may_read = false;  // there are kernels, but this user may read none of them
};

// A virtual machine under qemu, in software emulation, booting the host's kernel with tty1 on the
// VGA text console, from an initramfs of busybox, the program (/kestrelon) with the libraries
// it loads, and vt_guest. A shell on the guest's second serial port runs commands; keys are
// typed through QMP on the emulated PS/2 keyboard. Everything lives in a private temporary
// folder, removed with the machine; the qemu process is ended by its own pid.
class ConsoleVm {
 public:
  // Boots and waits for the guest's shell; kernel_arguments go after the usual ones. Failures
  // are reported as test failures, with the kernel's log; null then.
  static std::unique_ptr<ConsoleVm> Boot(const std::string& program, const std::string& vt_guest,
                                         const std::string& kernel_arguments = {});
  // The newest kernel below root that this user may read, wherever distributions keep them.
  static GuestKernel FindKernel(const std::string& root = {});
  ~ConsoleVm();
  ConsoleVm(const ConsoleVm&) = delete;
  ConsoleVm& operator=(const ConsoleVm&) = delete;

  // One line for the guest's shell; nullopt when no answer came in time.
  std::optional<GuestReply> Run(std::string_view command,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // QMP send-key: the qcodes pressed together, then let go.
  bool SendKeys(const std::vector<std::string_view>& qcodes);
  // QMP input-send-event: the keys pressed (down) or let go, and nothing more.
  bool HoldKeys(const std::vector<std::string_view>& qcodes, bool down);
  std::optional<VcsaScreen> Screen();

 private:
  ConsoleVm() = default;
  bool Start(const std::string& program, const std::string& vt_guest,
             const std::string& kernel_arguments);
  bool ReadLine(int fd, std::string& buffer, std::string& line,
                std::chrono::steady_clock::time_point deadline);
  bool WriteAll(int fd, std::string_view bytes);
  bool Qmp(const std::string& request);
  std::string KernelLog() const;

  std::string dir_;
  pid_t qemu_ = -1;
  int control_fd_ = -1;
  int qmp_fd_ = -1;
  std::string control_buffer_;
  std::string qmp_buffer_;
};

}  // namespace kestrelon::testing
