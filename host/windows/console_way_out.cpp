#include "host/windows/console_way_out.h"

#include <atomic>

#include "host/windows/error_capture.h"

namespace kestrelon::host::windows::way_out {

namespace {

// The record, for the process. The handles and saved modes are written before the flag that
// says they are there (release), and read after it (acquire).
struct State {
  std::atomic<bool> active{false};  // a WindowsConsole owns the console's handlers
  std::atomic<Owner*> owner{nullptr};
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  DWORD input_mode = 0;
  std::atomic<bool> input_mode_changed{false};
  DWORD output_mode = 0;
  std::atomic<bool> output_saved{false};  // output mode, cursor and colours
  CONSOLE_CURSOR_INFO cursor{};
  WORD attributes = 0;
  std::atomic<bool> cursor_hidden{false};
  std::atomic<KeySink*> sink{nullptr};  // set while the watcher runs
  std::atomic<bool> leaving{false};     // a break taken, or the end begun
  std::atomic<bool> closed{false};      // the final restore has begun
  FinalRestoreClaim final_restore;
};
State g_state;

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

void GiveCursorBack() {
  if (g_state.cursor_hidden.exchange(false)) SetConsoleCursorInfo(g_state.output, &g_state.cursor);
}

void GiveOutputBack() {
  GiveCursorBack();
  if (g_state.output_saved.exchange(false)) {
    SetConsoleMode(g_state.output, g_state.output_mode);
    SetConsoleTextAttribute(g_state.output, g_state.attributes);
  }
}

}  // namespace

void Arm(Owner& owner, HANDLE input, HANDLE output) {
  g_state.input = input;
  g_state.output = output;
  g_state.input_mode_changed.store(false);
  g_state.output_saved.store(false);
  g_state.cursor_hidden.store(false);
  g_state.sink.store(nullptr);
  g_state.leaving.store(false);
  g_state.closed.store(false);
  g_state.final_restore.Reset();
  g_state.owner.store(&owner, std::memory_order_release);
  g_state.active.store(true, std::memory_order_release);
}

void Disarm() {
  g_state.owner.store(nullptr, std::memory_order_release);
  g_state.active.store(false, std::memory_order_release);
}

void SaveInputMode(HANDLE input, DWORD mode) {
  g_state.input = input;
  g_state.input_mode = mode;
  g_state.input_mode_changed.store(true, std::memory_order_release);
}

void GiveInputModeBack() {
  if (!g_state.input_mode_changed.exchange(false)) return;
  // With ENABLE_EXTENDED_FLAGS the mode read gives the extended flags back as they were; without
  // it they were never changed, and this call leaves them alone.
  SetConsoleMode(g_state.input, g_state.input_mode);
}

bool SaveOutput(HANDLE output, WORD* attributes) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleMode(output, &g_state.output_mode) == 0 ||
      GetConsoleCursorInfo(output, &g_state.cursor) == 0 ||
      GetConsoleScreenBufferInfo(output, &info) == 0) {
    return false;
  }
  g_state.attributes = info.wAttributes;
  *attributes = info.wAttributes;
  g_state.output_saved.store(true, std::memory_order_release);
  return true;
}

void HideCursor() {
  if (g_state.closed.load() || !g_state.output_saved.load() ||
      g_state.cursor_hidden.exchange(true)) {
    return;
  }
  CONSOLE_CURSOR_INFO hidden = g_state.cursor;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(g_state.output, &hidden);
}

void ShowCursor() { GiveCursorBack(); }

void SetSink(KeySink* sink) { g_state.sink.store(sink, std::memory_order_release); }
KeySink* Sink() { return g_state.sink.load(std::memory_order_acquire); }
Owner* CurrentOwner() { return g_state.owner.load(std::memory_order_acquire); }

bool BeginLeaving() { return !g_state.leaving.exchange(true); }
bool Closed() { return g_state.closed.load(); }

bool FinalRestore(Ender ender) {
  if (!g_state.active.load(std::memory_order_acquire)) return false;
  if (!g_state.final_restore.Take(ender, SleepMs)) return false;
  g_state.closed.store(true);
  if (Owner* const owner = CurrentOwner()) owner->CloseOutput(ender);
  GiveInputModeBack();
  GiveOutputBack();
  error_capture::GiveBack();  // standard error is the console's again; what came follows
  g_state.final_restore.Done();
  return true;
}

void EndNow() {
  FinalRestore(Ender::kOrdinary);
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);
}

}  // namespace kestrelon::host::windows::way_out
