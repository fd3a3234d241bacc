#include <windows.h>

#include "host/threads.h"

namespace kestrelon::host {

void PrepareThread() {
  // Room for the crash filter when the stack overflows.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
}

// A thread's stack is the size the program's header sets, whatever started the process.
bool SetThreadStacks() { return false; }

}  // namespace kestrelon::host
