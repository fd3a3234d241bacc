#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

#include "host/restore_list.h"
#include "host/way_out.h"

namespace kestrelon::host::posix::shared_terminal {

// The one terminal that owns the process, as every writer and every way out share it: its
// descriptors, the
// modes it had before raw mode, whether the kitty flags are pushed, whether the output has gone,
// and the POSIX primitives of the portable way out (host/way_out.h), which keeps the states
// (running, leaving, closed), the patience, the restore list and the final restore's claim and
// order. Fixed storage and atomics only, so that a signal handler on any thread may use the verbs
// marked async-signal-safe.
//
// In running, a write waits for a full output as long as it takes, or until the writer's wake
// (Descriptors::writer_wake_fd) is readable, which makes it give up.

// The descriptors, all read by handlers. write_fd goes to the same output as output_fd, on a
// file description of its own where that could be had, non-blocking; otherwise it is output_fd,
// which may block, and is then given at most kBlockingPiece bytes at a time, each after poll has
// said there is room, so that no write() waits long where the leave pipe cannot end the wait.
// The leave pipe gets a byte when leaving begins and is never drained, so that every wait on its
// read end ends from then on. writer_wake_fd (-1: none) is the read end of the writer's own wake.
struct Descriptors {
  int input_fd = -1;
  int output_fd = -1;
  int write_fd = -1;
  int leave_read_fd = -1;
  int leave_write_fd = -1;
  int writer_wake_fd = -1;
};

// How long the way out waits for an output that takes nothing.
inline constexpr int kPatienceMs = WayOut::kPatienceMs;
// The most a blocking write_fd is given at once: below PIPE_BUF, so that a pipe with room takes
// it whole and a terminal with room soon does.
inline constexpr std::size_t kBlockingPiece = 256;

// For a new owner: every flag cleared, the restore list empty, running.
void Arm(const Descriptors& descriptors);
// Nothing is restored from now on.
void Disarm();

// The modes from before raw mode, given back once, by GiveModesBack or the final restore.
void SaveModes(const termios& modes);
// Raw mode is set again (after a continue): the modes are to be given back again.
void ModesSetAgain();
// Async-signal-safe. Gives the saved modes back, unless already done or in the background.
void GiveModesBack(int when);

// The kitty flags: marked before the push (a pop too many does no harm), taken by the pop.
void MarkKittyPushed();
bool TakeKittyPushed();

// The output has gone (EIO, EPIPE, ENXIO): nothing more is written to it.
void MarkOutputGone();
bool OutputGone();

RestoreList& Restores();

// Async-signal-safe. Enters leaving (see above); wakes every wait for a full output.
void BeginLeaving();
bool Leaving();
// Async-signal-safe. Enters closed without the final restore: an ending signal, whose restore
// follows on the reader thread.
void Close();
bool Closed();

// Async-signal-safe. The writer's write: to the output as the state allows: nothing once closed
// or gone; in running, waiting for a full output until it drains or leaving begins, and giving
// up when the writer's wake is readable; in leaving, waiting at most kPatience without progress,
// and not at all once stalled. Returns whether every byte went out.
bool WriteAsAllowed(std::string_view bytes);
// Async-signal-safe. The way out's own write, before the final restore, by the thread that runs
// it: also once closed, waiting at most kPatience without progress. Returns whether every byte
// went out.
bool WriteOnTheWayOut(std::string_view bytes);

// Async-signal-safe. Whether the process group may use the terminal on fd: it is the terminal's
// foreground group, or fd is no terminal that job control applies to.
bool InForeground(int fd);

// Who runs the final restore: ordinary code (the reader thread, or the program's at the normal
// end), an ending signal's handler (once the reader has stopped), or a crash.
using Ender = WayOut::Ender;
// The final restore, once for the process (WayOut::FinalRestore): enters closed, replays the
// restore list, pops the kitty flags and gives back the modes (in the background only the last,
// which does nothing there). CAN goes first where a writer may have been cut inside a sequence.
// Async-signal-safe but for kOrdinary, which may allocate (it takes the whole list). Returns true
// for the one caller that ran it. A later caller on another thread waits, bounded, until that one
// is done, and returns false; when that one was a crash, it waits on, bounded, for the crash to
// end the process. A handler on the thread that runs it only gives the modes back. The one that
// ran it, unless a crash, returns only once a crash that came meanwhile had its time to end the
// process by its own signal. The caller blocks the asynchronous signals first
// (signals::HoldAsynchronous), so that none lands inside it.
bool FinalRestore(Ender ender);

// The put-back before a stop, on the reader thread: the restore list without claiming it, the
// kitty flags popped and the modes given back, and the cursor at the start of the terminal's last
// row, below everything drawn; in the background nothing. Returns whether the kitty flags were
// popped. Does nothing once closed.
bool PutBackForStop();

}  // namespace kestrelon::host::posix::shared_terminal
