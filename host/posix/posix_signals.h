#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>

#include "host/restore_list.h"

namespace kestrelon::host::posix::signals {

// The process's signal handlers for the one terminal that owns them, and the emergency restore
// they run. What the handlers touch lives here, in fixed storage reached through atomics; the
// functions marked async-signal-safe may run inside a handler.
//
// Install takes over SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGTSTP, SIGCONT, the crash signals,
// every other signal whose default action ends the process (while that default stands) and
// std::terminate, ignores SIGPIPE and sets up an alternate stack. SIGTERM and SIGHUP restore
// and _exit(0); SIGINT (with the reader running), SIGWINCH, SIGTSTP and SIGCONT only set their
// pending flag and wake the reader; the fatal ones restore, then chain to what was there before
// or die by the default action.

// The terminal whose modes the emergency restore puts back; wake_fd is the write end of the
// reader thread's self-pipe. Clears every flag and the restore list.
void Install(int input_fd, int output_fd, int wake_fd);
// Puts every handler back; the emergency restore does nothing from now on.
void Uninstall();

// The signals that only the reader thread takes; every other thread blocks them.
sigset_t ReaderSignals();
// Whether the reader thread runs: without it SIGINT ends the process at once.
void SetReaderRunning(bool running);

// The flags the handlers set and the reader thread takes.
enum class Pending { kInterrupt, kResize, kStop, kContinue };
bool Take(Pending flag);
void Set(Pending flag);
// Async-signal-safe: a byte into the reader's self-pipe.
void WakeReader();

// What the emergency restore replays, newest first.
RestoreList& Restores();
// The terminal's modes from before raw mode, given back once by RestoreModes or the emergency
// restore, whichever comes first. ModesChangedAgain re-arms that after a continue.
void SaveModes(const termios& modes);
void ModesChangedAgain();
void RestoreModes(int when);
// The kitty flags are pushed: the first restore pops them. Set before the push.
std::atomic<bool>& KittyPushed();
// The output has gone (EIO, EPIPE, ENXIO): nothing more is written to it.
std::atomic<bool>& OutputGone();

// Async-signal-safe. Replays the restore list, pops the kitty flags and gives back the modes.
// final: the way out, claiming the restore list. Otherwise (a stop) the list is replayed unless
// the way out has already done so. Returns whether the kitty flags were pushed.
bool PutTerminalBack(bool final);
// Async-signal-safe. The final restore, then _exit(0).
[[noreturn]] void EmergencyExit();
// Stops the process as SIGTSTP's default action does, and returns once it is continued. In an
// orphaned process group, where nobody could continue it, the kernel drops the stop.
void StopByDefault();

}  // namespace kestrelon::host::posix::signals
