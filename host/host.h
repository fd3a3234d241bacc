#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.h"
#include "host/devices.h"
#include "host/key_queue.h"
#include "host/time_text.h"

namespace kestrelon::host {

enum class ErrorCode : int {
  kIllegalFunctionCall = 5,
  kOutOfStringSpace = 14,
};

// "Illegal function call", "Out of string space".
std::string_view ErrorMessage(ErrorCode code);

using Routine = std::function<void()>;

// Where the default reaction to an untrapped failure writes. The console provides it.
class MessageOutput {
 public:
  virtual ~MessageOutput() = default;
  virtual void StartLine() = 0;  // a line end, unless the cursor is at the start of a line
  virtual void Write(std::string_view text) = 0;
  virtual void EndLine() = 0;
  virtual bool IsTerminal() const = 0;
};

// Clock, keyboard, break key, error routing, restart and end.
//
// Everything but the KeySink side runs on the program's thread. RestartProgram and a
// failure routed to the error handler discard every pending return by unwinding to Run().
// They unwind by exception because they may start at any depth, inside any service, and no
// caller may go on; so nothing between Run and a poll point may catch everything (catch (...)).
class Host final : public KeySink {
 public:
  Host(Clock& clock, KeyboardDevice& keyboard, ProcessControl& process);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Registration, once per process, before Run.
  void AddResetHook(Routine routine);
  void AddReleaseHook(Routine routine);
  void SetMessageOutput(MessageOutput* output) { message_output_ = output; }

  // Runs main from its first step, again after every restart; a failure routed to the error
  // handler runs the handler here, at the top level. Never returns.
  [[noreturn]] void Run(const Routine& main);

  void StartProgram();
  TimeOfDay TimeText() { return FormatTimeText(clock_.Now()); }
  std::string PollKey();
  static std::string ToUpper(std::string_view text);
  // The handler ends the program: from the press it takes on, the output is waited for only
  // briefly (ProcessControl::BeginLeaving).
  void ArmBreakKey(Routine handler);
  void ArmErrorHandler(Routine handler);

  // The poll point. With nothing pending it is one relaxed atomic load.
  void CheckEvents() {
    if (break_.load(std::memory_order_relaxed) == BreakState::kTaken) [[unlikely]] {
      RunBreakHandler();
    }
  }

  // A service refusing its arguments. where names the operation. Never returns: the failure
  // goes to the armed error handler, or takes the default reaction and ends the program.
  [[noreturn]] void ReportError(ErrorCode code, std::string_view where);

  [[noreturn]] void RestartProgram();
  [[noreturn]] void EndProgram();

  // Blocks, using no CPU, until PollKey has something to give or a break-key press is
  // pending. Returns at once when either is already so.
  void WaitForKey();

  // KeySink: the keyboard watcher's side, on its own thread.
  void OnKeyPress(KeyPress press) override;
  // A break key among them is taken before any of the other keys shows to the program, so
  // that a break that came with the R of a restart is the restart's to see.
  void OnKeyPresses(std::span<const KeyPress> presses) override;
  bool OnBreakRequest() override;

 private:
  struct RestartUnwind {};
  struct ErrorUnwind {};

  void ClearRecords();
  // The watcher's side: true when the break key is armed, and from then on taken.
  bool TakeBreak();
  bool BreakTaken() const { return break_.load(std::memory_order_acquire) == BreakState::kTaken; }
  void RunBreakHandler();
  [[noreturn]] void DefaultReaction(ErrorCode code, std::string_view where);
  void NotifyInput();

  Clock& clock_;
  KeyboardDevice& keyboard_;
  ProcessControl& process_;
  MessageOutput* message_output_ = nullptr;
  std::vector<Routine> reset_hooks_;
  std::vector<Routine> release_hooks_;
  bool watcher_installed_ = false;

  // Break-key record. One atomic, so that a press the watcher takes and the disarming at a
  // restart come one after the other: a break taken is never undone, it runs its handler. The
  // rest is the program's.
  enum class BreakState : std::uint8_t { kDisarmed, kArmed, kTaken };
  std::atomic<BreakState> break_{BreakState::kDisarmed};
  bool break_held_ = false;
  Routine break_handler_;

  // Error-handler record.
  bool error_armed_ = false;
  bool error_running_ = false;
  Routine error_handler_;

  std::atomic<bool> ending_{false};
  KeyQueue keys_;
  // WaitForKey's wake-up at every key or break press. Not std::atomic::wait: GCC 12's on
  // Windows can lose a notify that comes between its test and its wait.
  std::mutex input_mutex_;
  std::condition_variable input_arrived_;
};

}  // namespace kestrelon::host
