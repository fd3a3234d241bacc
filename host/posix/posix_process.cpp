#include "host/posix/posix_process.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace kestrelon::host::posix {

void PosixProcess::Exit(int status) {
  terminal_.Restore();
  std::fflush(nullptr);
  _exit(status);
}

void PosixProcess::Pause(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(duration.count() / 1000);
  remaining.tv_nsec = static_cast<long>(duration.count() % 1000) * 1'000'000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace kestrelon::host::posix
