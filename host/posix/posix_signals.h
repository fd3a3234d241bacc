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
// Install takes over SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, the
// crash signals,
// every other signal whose default action ends the process (while that default stands) and
// std::terminate, ignores SIGPIPE and sets up an alternate stack for the calling thread. SIGTERM
// and SIGHUP restore and _exit(0); SIGINT (with the reader running), SIGWINCH, SIGTSTP, SIGTTIN,
// SIGTTOU and SIGCONT only set their pending flag and wake the reader; the fatal ones restore, then
// chain to what was there before or die by the default action.
//
// The terminal is touched only while the process group is its foreground group: a restore that
// finds the program in the background writes nothing, sets no modes and never stops for SIGTTOU
// (the stop that put it there gave the terminal back).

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
// The signal of the latest stop request: SIGTSTP, SIGTTIN or SIGTTOU.
int StopSignal();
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

// Async-signal-safe. Whether the process group may use the terminal on fd: it is the terminal's
// foreground group, or fd is no terminal that job control applies to.
bool InForeground(int fd);

// Async-signal-safe. Replays the restore list, pops the kitty flags and gives back the modes;
// in the background it writes nothing and sets no modes. final: the way out, claiming the
// restore list. Otherwise (a stop) the list is replayed unless the way out has already done so,
// and the cursor is left at the start of the terminal's last row, below everything drawn.
// Returns whether the kitty flags were popped.
bool PutTerminalBack(bool final);
// Async-signal-safe. The final restore, then _exit(0).
[[noreturn]] void EmergencyExit();
// Stops the process as the default action of sig (SIGTSTP, SIGTTIN or SIGTTOU) does, and
// returns once it is continued. In an orphaned process group, where nobody could continue it,
// the kernel drops the stop. The reader thread's alone: it swaps sig's action meanwhile.
void StopByDefault(int sig);

}  // namespace kestrelon::host::posix::signals
