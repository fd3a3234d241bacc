#include "host/posix/linux_console.h"

namespace kestrelon::host::posix {

// Outside Linux no terminal tells its keyboard's state.
std::unique_ptr<VirtualConsoleKeyboard> OpenVirtualConsole(int /*fd*/) { return nullptr; }

}  // namespace kestrelon::host::posix
