#include "host/posix/linux_console.h"

#include <linux/kd.h>
#include <linux/tiocl.h>
#include <sys/ioctl.h>

namespace kestrelon::host::posix {

namespace {

// KDGKBLED gives the default flags in the upper half.
constexpr unsigned char kLockFlagsMask = LED_SCR | LED_NUM | LED_CAP;

class LinuxConsoleKeyboard final : public VirtualConsoleKeyboard {
 public:
  explicit LinuxConsoleKeyboard(int fd) : fd_(fd) {}

  VirtualConsoleState State() override {
    VirtualConsoleState state;
    unsigned char flags = 0;
    if (ioctl(fd_, KDGKBLED, &flags) == 0) state.lock_flags = flags & kLockFlagsMask;
    unsigned char request = TIOCL_GETSHIFTSTATE;  // answered in place
    if (ioctl(fd_, TIOCLINUX, &request) == 0) state.modifiers = request;
    return state;
  }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<VirtualConsoleKeyboard> OpenVirtualConsole(int fd) {
  // Only a virtual console answers this.
  unsigned char type = 0;
  if (ioctl(fd, KDGKBTYPE, &type) != 0) return nullptr;
  return std::make_unique<LinuxConsoleKeyboard>(fd);
}

}  // namespace kestrelon::host::posix
