#pragma once

#include <windows.h>

#include <chrono>
#include <string_view>

#include "host/devices.h"
#include "host/way_out.h"

namespace kestrelon::host::windows::way_out {

// What every way out needs of the one WindowsConsole that owns the process's console: its
// handles, the modes, cursor and colours it found, the sink of break requests and the console's
// own steps of the restore. The states, the claim and the order of the final restore are the
// portable host::WayOut's, on this console's primitives. The control handler and the crash
// filter have no console of their own: they reach it here, on threads of their own.

using Ender = WayOut::Ender;

// How long the way out waits for the write lock.
inline constexpr std::chrono::milliseconds kPatience{WayOut::kPatienceMs};

// The console's steps of the final restore, and of leaving.
class Owner {
 public:
  // Leaving has begun: from now on a file or pipe that takes nothing is given up.
  virtual void WatchWrites() = 0;
  // Closed: a write that takes nothing is cancelled, and the write lock is had once, bounded,
  // so that no other writer is inside a write; every later one finds the console closed. For a
  // crash without allocating.
  virtual void CloseWriters(Ender ender) = 0;
  // The final restore's own bytes, bounded; false: the rest is dropped (the lock was not had,
  // the output is gone).
  virtual bool WriteFinal(std::string_view bytes) = 0;
  // The screen's put-back, when the screen kept one and the lock was had.
  virtual void PutScreenBack() = 0;
  // The sink has taken a break request that came as a control event.
  virtual void BreakTaken() = 0;

 protected:
  ~Owner() = default;
};

// For a new owner of the console: every flag cleared, running, the restore list empty.
void Arm(Owner& owner, HANDLE input, HANDLE output);
// Nothing is restored from now on.
void Disarm();

// The modes to give back. The input mode is given back once, by GiveInputModeBack or the final
// restore; the output's mode, cursor and colours by the final restore.
void SaveInputMode(HANDLE input, DWORD mode);
void GiveInputModeBack();
// False when the output is no console.
bool SaveOutput(HANDLE output, WORD* attributes);
// Hides the cursor, unless closed; ShowCursor gives back the shape and visibility it had.
void HideCursor();
void ShowCursor();

// The sink of break requests while the watcher runs; null when none.
void SetSink(KeySink* sink);
KeySink* Sink();
// The owner's, while a console owns the process's handlers; null when none.
Owner* CurrentOwner();

// Replayed, newest first, by the final restore.
void AddRestoreSequence(std::string_view bytes);

// The patience with a file or pipe that takes nothing (WayOut's): a write marks each piece as
// waiting on the output and, once it is taken, as taken; the write watch asks what is left.
void OutputFull();
int PatienceLeftMs();
void OutputTook();
bool Stalled();

// Enters leaving; true for the first caller.
bool BeginLeaving();
bool Closed();

// The final restore, once for the process (WayOut::FinalRestore): closed, the owner's writers
// closed, the restore sequences written, the screen put back, the input mode, the output mode,
// the cursor and the colours given back, then standard error. True for the one caller that ran
// it; a later caller on another thread waits, bounded, for it to be done, and when a crash ran
// it, for the crash to end the process.
bool FinalRestore(Ender ender);
// The final restore, then the end of the process with status 0 (a control event that ends, or
// the console gone).
[[noreturn]] void EndNow();

}  // namespace kestrelon::host::windows::way_out
