/*
 * Keeps descriptors 0 to 2 occupied, runs the program on a second thread while the first only
 * waits, and ends the process through _exit, which skips static destructors.
 */
#include "host/posix/posix_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "host/posix/posix_signals.h"
#include "host/threads.h"

namespace kestrelon::host::posix {

void FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: the ones below are open.
    int filler = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (filler < 0) {
      // No /dev/null: a pipe's read end with no writer reads as ended and takes no writes.
      int ends[2];
      if (pipe(ends) != 0) continue;
      close(ends[1]);
      filler = ends[0];
    }
    if (filler != fd) {
      dup2(filler, fd);
      close(filler);
    }
  }
}

void RunOnAThreadOfItsOwn(void (*body)()) {
  const sigset_t asynchronous = signals::ReaderSignals();
  sigset_t original;
  // The new thread inherits the block and lifts it for itself; this one keeps it while it waits in
  // join.
  pthread_sigmask(SIG_BLOCK, &asynchronous, &original);
  std::thread program = StartThread([body, original] {
    pthread_sigmask(SIG_SETMASK, &original, nullptr);
    body();
  });
  program.join();
  _exit(0);
}

void PosixProcess::Exit(int status) {
  terminal_.Restore();
  // _exit flushes no stdio buffers; flushed here, after the restore, their text reaches the
  // restored terminal.
  std::fflush(nullptr);
  _exit(status);
}

void PosixProcess::Pause(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(duration.count() / 1000);
  remaining.tv_nsec = static_cast<long>(duration.count() % 1000) * 1'000'000L;
  // nanosleep writes the unslept time back, so an interrupted pause resumes instead of starting
  // over.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace kestrelon::host::posix
