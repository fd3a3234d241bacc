#pragma once

#include <signal.h>

namespace kestrelon::host::posix::signals {

// The process's signal handlers for the one terminal that owns them. What they restore is the
// terminal state every way out shares (shared_terminal.h); the functions marked async-signal-safe
// may run inside a handler.
//
// Install takes over SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU,
// SIGCONT, the crash signals, every other signal whose default action ends the process (while
// that default stands) and std::terminate, ignores SIGPIPE and sets up an alternate stack for
// the calling thread.
//
// Every transition that is no synchronous crash runs on the reader thread, which alone takes
// the asynchronous signals: their handlers only record them, close the output to every writer
// but the final restore (the ending ones) and wake the reader. SIGTERM, SIGHUP, SIGQUIT and an
// SIGINT that no break key takes end there, after the final restore: SIGQUIT by its default
// action, the others with status 0. Once the reader has stopped they end in the handler itself.
// The crash signals restore on the thread that raised them, then chain to what was there before
// or die by the default action; a crash and an ending signal never both restore (see
// shared_terminal::FinalRestore).

// wake_fd is the write end of the reader thread's self-pipe. Clears every pending flag.
void Install(int wake_fd);
// Puts every handler back.
void Uninstall();

// The signals that only the reader thread takes; every other thread blocks them.
sigset_t ReaderSignals();
// Async-signal-safe. Blocks them on the calling thread, as a final restore does before it
// begins, so that none lands inside it; returns the mask from before.
sigset_t HoldAsynchronous();
// Whether the reader thread runs: without it the ending signals end the process in the handler.
void SetReaderRunning(bool running);

// The flags the handlers (and writers) set and the reader thread takes, one meaning each.
enum class Pending {
  kInterrupt,   // SIGINT
  kResize,      // SIGWINCH
  kStop,        // SIGTSTP, SIGTTIN or SIGTTOU
  kContinue,    // SIGCONT, or a stop has returned
  kForeground,  // a write found the terminal another group's
  kEnd,         // SIGTERM, SIGHUP, SIGQUIT, or a SIGINT that no break key takes
};
bool Take(Pending flag);
void Set(Pending flag);
// The signal of the latest stop request: SIGTSTP, SIGTTIN or SIGTTOU.
int StopSignal();
// Records an end by sig (the first one counts) and closes the output to every other writer.
void RequestEnd(int sig);
// Async-signal-safe. A byte into the reader's self-pipe.
void WakeReader();

// Outside a handler (the reader thread): the final restore, then the end that the recorded
// ending signal means.
[[noreturn]] void EndAsRequested();
// Stops the process as the default action of sig (SIGTSTP, SIGTTIN or SIGTTOU) does, and
// returns once it is continued. In an orphaned process group, where nobody could continue it,
// the kernel drops the stop. The reader thread's alone: it swaps sig's action meanwhile.
void StopByDefault(int sig);

}  // namespace kestrelon::host::posix::signals
