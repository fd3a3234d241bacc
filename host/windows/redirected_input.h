#pragma once

#include <windows.h>

#include <memory>

#include "host/read_ahead.h"

namespace kestrelon::host::windows {

// Redirected input, byte by byte, for the program's thread. From a disk file it is read
// directly, as its reads never wait; from anything else (a pipe, a device) a thread of its own
// reads ahead on a handle of its own, and may wait in ReadFile as long as the writer takes; it
// ends at the end of the input, or with the process.
class RedirectedInput {
 public:
  explicit RedirectedInput(HANDLE input);

  // KeyboardDevice::ReadByte: the next byte, kNoByte or kEndOfInput; never waits.
  int ReadByte();
  // Until ReadByte has something other than kNoByte, or a break request has been taken since
  // the last wait (even before this one began).
  void WaitReadable();
  // Any thread: the sink has taken a break request.
  void BreakTaken();

 private:
  struct Shared;

  const HANDLE input_;
  ReadAhead block_;  // a disk file's; the program's thread only
  // Anything else's, shared with the thread that reads it.
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrelon::host::windows
