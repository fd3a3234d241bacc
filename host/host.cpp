#include "host/host.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "host/keys/pc_keys.h"

namespace kestrelon::host {

namespace {
constexpr std::chrono::milliseconds kMessagePause{500};

// The break-key definition: C (scan code 46) with Ctrl alone, no lock key on.
struct BreakKeyDefinition {
  std::uint8_t shift;
  std::uint8_t scan;
};
constexpr BreakKeyDefinition kBreakKey{.shift = shift_bits::kCtrl, .scan = 46};
}  // namespace

std::string_view ErrorMessage(ErrorCode code) {
  switch (code) {
    case ErrorCode::kIllegalFunctionCall:
      return "Illegal function call";
    case ErrorCode::kOutOfStringSpace:
      return "Out of string space";
  }
  return "Unknown error";
}

Host::Host(Clock& clock, KeyboardDevice& keyboard, ProcessControl& process)
    : clock_(clock), keyboard_(keyboard), process_(process) {}

void Host::AddResetHook(Routine routine) { reset_hooks_.push_back(std::move(routine)); }
void Host::AddReleaseHook(Routine routine) { release_hooks_.push_back(std::move(routine)); }

void Host::Run(const Routine& main) {
  for (;;) {
    try {
      main();
      EndProgram();
    } catch (const RestartUnwind&) {
      continue;
    } catch (const ErrorUnwind&) {
      // The failed step and every return above it are gone; the handler runs at top level.
    }
    Routine handler = error_handler_;
    handler();
    EndProgram();
  }
}

void Host::StartProgram() {
  if (!watcher_installed_) {
    watcher_installed_ = true;
    keyboard_.StartWatcher(*this);  // also for redirected input: interrupt requests
  }
  ClearRecords();
  for (const Routine& hook : reset_hooks_) hook();
}

void Host::ClearRecords() {
  // A break taken before the records go (a Ctrl+C that came with the R of a restart) is never
  // undone: its handler runs now, and ends the program.
  if (break_.exchange(BreakState::kDisarmed, std::memory_order_acq_rel) == BreakState::kTaken &&
      !break_held_ && break_handler_) {
    break_held_ = true;
    const Routine handler = break_handler_;
    handler();
  }
  break_held_ = false;
  break_handler_ = nullptr;
  error_armed_ = false;
  error_running_ = false;
  error_handler_ = nullptr;
}

std::string Host::PollKey() {
  if (!keyboard_.IsInteractive()) {
    const int byte = keyboard_.ReadByte();
    if (byte == KeyboardDevice::kEndOfInput) EndProgram();
    if (byte == KeyboardDevice::kNoByte) return {};
    return std::string(1, static_cast<char>(byte));
  }
  while (const auto key = keys_.Pop()) {
    if (key->code != 0) {
      if (key->code == kDroppedCode) continue;
      return std::string(1, static_cast<char>(key->code));
    }
    if (IsSpecialKeyScan(key->scan)) return std::string{'\0', static_cast<char>(key->scan)};
  }
  return {};
}

std::string Host::ToUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

void Host::ArmBreakKey(Routine handler) {
  break_handler_ = std::move(handler);
  // Armed already, or taken: it stays so.
  BreakState disarmed = BreakState::kDisarmed;
  break_.compare_exchange_strong(disarmed, BreakState::kArmed, std::memory_order_acq_rel);
}

bool Host::TakeBreak() {
  BreakState armed = BreakState::kArmed;
  return break_.compare_exchange_strong(armed, BreakState::kTaken, std::memory_order_acq_rel) ||
         armed == BreakState::kTaken;
}

void Host::ArmErrorHandler(Routine handler) {
  error_handler_ = std::move(handler);
  error_armed_ = true;
}

void Host::RunBreakHandler() {
  if (ending_.load(std::memory_order_relaxed) || error_running_ || break_held_) return;
  BreakState taken = BreakState::kTaken;
  if (!break_.compare_exchange_strong(taken, BreakState::kArmed, std::memory_order_acq_rel)) return;
  break_held_ = true;
  Routine handler = break_handler_;
  if (handler) handler();
  break_held_ = false;
}

void Host::ReportError(ErrorCode code, std::string_view where) {
  if (error_armed_ && !error_running_) {
    error_running_ = true;
    throw ErrorUnwind{};
  }
  DefaultReaction(code, where);
}

void Host::DefaultReaction(ErrorCode code, std::string_view where) {
  if (message_output_ != nullptr) {
    MessageOutput& out = *message_output_;
    out.StartLine();
    out.Write(ErrorMessage(code));
    out.Write(" in ");
    out.Write(where);
    out.EndLine();
    if (keyboard_.IsInteractive() && out.IsTerminal()) {
      process_.Pause(kMessagePause);
      out.StartLine();
      out.Write("Hit any key to return to system");
      while (keys_.Pop()) {
      }
      // A break taken, before the line or during it, ends the wait as a key does.
      while (PollKey().empty() && !BreakTaken()) WaitForKey();
      out.EndLine();
    }
  }
  EndProgram();
}

// The reset hooks run once, in the StartProgram that Main begins with again.
void Host::RestartProgram() {
  ClearRecords();
  throw RestartUnwind{};
}

void Host::EndProgram() {
  ending_.store(true, std::memory_order_release);
  process_.BeginLeaving();
  for (const Routine& hook : release_hooks_) hook();
  keyboard_.StopWatcher();
  process_.Exit(0);
  std::_Exit(0);  // Exit does not come back; this only tells the compiler so
}

void Host::WaitForKey() {
  if (!keyboard_.IsInteractive()) {
    if (!BreakTaken()) keyboard_.WaitReadable();
    return;
  }
  std::unique_lock lock(input_mutex_);
  input_arrived_.wait(lock, [&] { return !keys_.Empty() || BreakTaken(); });
}

void Host::NotifyInput() {
  // Taken after the key or the press went in: a waiter is either past its test, and waiting,
  // or has yet to test and will see it.
  { const std::lock_guard lock(input_mutex_); }
  input_arrived_.notify_all();
}

void Host::OnKeyPress(KeyPress press) { OnKeyPresses(std::span<const KeyPress>(&press, 1)); }

void Host::OnKeyPresses(std::span<const KeyPress> presses) {
  const auto is_break_key = [](const KeyPress& press) {
    return press.scan == kBreakKey.scan && press.shift == kBreakKey.shift;
  };
  bool taken = false;
  for (const KeyPress& press : presses) {
    if (is_break_key(press) && TakeBreak()) taken = true;
  }
  if (taken) process_.BeginLeaving();  // the break-key handler ends the program
  bool pushed = false;
  for (const KeyPress& press : presses) {
    if (!(taken && is_break_key(press))) pushed = keys_.Push(press) || pushed;
  }
  if (taken || pushed) NotifyInput();
}

bool Host::OnBreakRequest() {
  if (!TakeBreak()) return false;
  process_.BeginLeaving();
  NotifyInput();
  return true;
}

}  // namespace kestrelon::host
