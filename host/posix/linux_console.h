#pragma once

#include <memory>

#include "host/keys/virtual_console_keys.h"

namespace kestrelon::host::posix {

// The keyboard of the virtual console that fd is, asked by ioctl; null when fd is anything
// else (a pseudo-terminal, a serial line, a file). Asked once, at start-up. The descriptor
// must stay open while the keyboard is in use.
std::unique_ptr<VirtualConsoleKeyboard> OpenVirtualConsole(int fd);

}  // namespace kestrelon::host::posix
