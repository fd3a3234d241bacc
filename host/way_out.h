#pragma once

#include <atomic>
#include <string_view>

#include "host/final_restore_claim.h"
#include "host/restore_list.h"

namespace kestrelon::host {

// The way out of the one terminal or console that owns the process, written once for every
// platform: how far it has come, who runs the final restore, how long a write waits for an output
// that takes nothing, and the order of the final restore. A platform gives only its primitives
// (Platform): the time, its thread, the writes, the modes.
//
// The way out goes through three states, each final:
//   running  - writes wait for a full output as long as it takes;
//   leaving  - the program is on its way out (a break taken, an ending signal, the normal end):
//              a full output is waited for only until it has been full for kPatienceMs, counted
//              from the first write that found it full since it last took something; then it is
//              stalled, and nothing waits for it again;
//   closed   - the final restore has begun: no write but its own reaches the output.
//
// Fixed storage and atomics: every member but the restore list's locking side and a kOrdinary
// FinalRestore (which takes the whole list) is async-signal-safe where the primitives are.
class WayOut {
 public:
  using Ender = FinalRestoreClaim::Ender;
  enum class State { kRunning, kLeaving, kClosed };

  static constexpr int kPatienceMs = 250;
  // Ends a sequence that an interrupted writer left open.
  static constexpr std::string_view kCancel = "\x18";

  // The platform's primitives, each async-signal-safe on a platform with signals. The optional
  // ones may be null.
  struct Platform {
    FinalRestoreClaim::Thread (*this_thread)();  // never 0
    void (*sleep_ms)(int ms);
    long (*now_ms)();  // monotonic
    // Optional. Leaving has begun: every wait for the output is to end now (the leave pipe).
    void (*wake_waits)();
    // The final restore's own steps, in its order (see FinalRestore):
    // Optional. Closed: a writer inside a write that takes nothing is let go.
    void (*close_writers)(Ender ender);
    // Optional. The writer thread is stopped, or given up on within the patience.
    void (*stop_writer)(Ender ender);
    // Whether the restore may write to the output (the foreground); give_modes_back asks for
    // itself.
    bool (*may_restore)();
    // Writes for the final restore, bounded by the patience; false: the rest is dropped.
    bool (*write)(std::string_view bytes);
    // Optional. The bytes that undo a mode a sequence set (the kitty flags' pop), once; empty
    // when none is set.
    std::string_view (*mode_bytes)();
    // Optional. The cursor to where the next program goes on, where the restore list does not
    // put it (a console's own call).
    void (*leave_cursor)();
    // The modes from before the program, given back once (and not in the background).
    void (*give_modes_back)();
    // Optional. The program's error output given back, and what came on it while it was held,
    // written last where the restore may write.
    std::string_view (*give_error_output_back)();
  };

  explicit WayOut(const Platform& platform) : platform_(platform) {}

  // For a new owner: running, nothing claimed, the restore list empty.
  void Arm();
  // Nothing is restored from now on.
  void Disarm();
  bool Armed() const { return armed_.load(std::memory_order_acquire); }

  State state() const;
  bool Leaving() const { return state() != State::kRunning; }
  bool Closed() const { return state() == State::kClosed; }
  // Enters leaving (from running); wakes every wait. True for the call that entered it.
  bool BeginLeaving();
  // Enters closed without the final restore (an ending signal whose restore follows elsewhere);
  // leaving begins with it.
  void Close();

  // The patience. A writer that finds the output full calls OutputFull, and in leaving (or when
  // bounded) waits at most PatienceLeftMs; 0: stalled, give up. OutputTook when it took bytes.
  void OutputFull();
  int PatienceLeftMs();
  void OutputTook();
  bool Stalled() const { return stalled_.load(); }
  // A write stopped part-way, maybe inside a sequence: the final restore cancels it first.
  void MarkCut() { cut_.store(true); }

  RestoreList& Restores() { return restores_; }

  // The final restore, once for the process, in this order: the claim (with its thread); closed,
  // every wait woken; close_writers; stop_writer; then, where may_restore: CAN where a sequence
  // may be cut (a signal or crash, or a cut write), the restore list newest first (the whole list
  // for kOrdinary, else the copy kept for signals), the mode bytes (these three only while the
  // writes go through), leave_cursor; the modes back; done. The end is the caller's: for any but a
  // crash, a crash that came meanwhile ends the process by its own signal first (waited for,
  // bounded).
  //
  // Returns true for the one caller that ran it. A later caller on another thread waits, bounded,
  // until it is done (and for a crash's end after a crash's restore) and gets false. A caller on
  // the thread that runs it (a handler inside it) cannot wait for it: it gives the modes back
  // and gets false, to end by its own signal.
  bool FinalRestore(Ender ender);

 private:
  bool Write(std::string_view bytes) { return platform_.write(bytes); }

  const Platform& platform_;
  std::atomic<bool> armed_{false};
  std::atomic<int> state_{0};  // a State
  std::atomic<bool> stalled_{false};
  std::atomic<long> full_since_ms_{0};  // when a write last found the output full; 0: since taken
  std::atomic<bool> cut_{false};
  FinalRestoreClaim claim_;
  RestoreList restores_;
};

}  // namespace kestrelon::host
