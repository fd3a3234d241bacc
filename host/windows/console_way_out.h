#pragma once

#include <windows.h>

#include <chrono>

#include "host/devices.h"
#include "host/final_restore_claim.h"

namespace kestrelon::host::windows::way_out {

// What every way out needs of the one WindowsConsole that owns the process's console: its
// handles, the modes, cursor and colours it found, the sink of break requests, the console's own
// part of the restore, and how far the way out has come. The control handler and the crash
// filter have no console of their own: they reach it here, on threads of their own.
//
// The way out goes through three states, each final:
//   running  - the program runs; writes wait as long as the output takes;
//   leaving  - a break taken, or the end begun: a file or pipe that takes nothing is given up;
//   closed   - the final restore has begun: no cursor change and no write but its own.

using Ender = FinalRestoreClaim::Ender;

// How long the way out waits for a file or pipe that takes nothing, and for the write lock.
inline constexpr std::chrono::milliseconds kPatience{250};

// The console's part of the final restore.
class Owner {
 public:
  // Closes the output to every other writer and writes the restore sequences, bounded; for a
  // crash without allocating.
  virtual void CloseOutput(Ender ender) = 0;
  // The sink has taken a break request that came as a control event.
  virtual void BreakTaken() = 0;

 protected:
  ~Owner() = default;
};

// For a new owner of the console: every flag cleared, running.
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

// Enters leaving; true for the first caller.
bool BeginLeaving();
bool Closed();

// The final restore, once for the process: enters closed, the owner's output closed and its
// restore sequences written, the input mode, the cursor, the output mode and the colours given
// back. True for the one caller that ran it; any later caller waits, bounded, for it to be done,
// and when a crash ran it, for the crash to end the process.
bool FinalRestore(Ender ender);
// The final restore, then the end of the process with status 0 (a control event that ends, or
// the console gone).
[[noreturn]] void EndNow();

}  // namespace kestrelon::host::windows::way_out
