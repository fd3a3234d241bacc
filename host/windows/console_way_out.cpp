#include "host/windows/console_way_out.h"

#include <atomic>

#include "host/windows/error_capture.h"

namespace kestrelon::host::windows::way_out {

namespace {

// The record, for the process. The handles and saved modes are written before the flag that
// says they are there (release), and read after it (acquire).
struct State {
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
  std::atomic<ULONGLONG> start_ticks{0};
};
State g_state;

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

// The console's primitives of the way out; the crash filter runs them too, so none allocates
// for a crash.
FinalRestoreClaim::Thread ThisThread() { return GetCurrentThreadId(); }
void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }
// From the owner's start, and never 0: a long is 32 bits here.
long NowMs() { return static_cast<long>(GetTickCount64() - g_state.start_ticks.load()) + 1; }
void WakeWaits() {
  if (Owner* const owner = CurrentOwner()) owner->WatchWrites();
}
void CloseWriters(Ender ender) {
  if (Owner* const owner = CurrentOwner()) owner->CloseWriters(ender);
}
bool MayRestore() { return true; }  // a console has no foreground job to wait for
bool WriteFinal(std::string_view bytes) {
  Owner* const owner = CurrentOwner();
  return owner != nullptr && owner->WriteFinal(bytes);
}
void LeaveCursor() {
  if (Owner* const owner = CurrentOwner()) owner->PutScreenBack();
}
void GiveModesBack() {
  GiveInputModeBack();
  GiveOutputBack();
}
// Writes what came to the console itself, as a crash's report needs it without the core.
std::string_view GiveErrorOutputBack() {
  error_capture::GiveBack();
  return {};
}

constexpr WayOut::Platform kPlatform{
    .this_thread = ThisThread,
    .sleep_ms = SleepMs,
    .now_ms = NowMs,
    .wake_waits = WakeWaits,
    .close_writers = CloseWriters,
    .stop_writer = nullptr,
    .may_restore = MayRestore,
    .write = WriteFinal,
    .mode_bytes = nullptr,
    .leave_cursor = LeaveCursor,
    .give_modes_back = GiveModesBack,
    .give_error_output_back = GiveErrorOutputBack,
};
WayOut g_way_out{kPlatform};

}  // namespace

void Arm(Owner& owner, HANDLE input, HANDLE output) {
  g_state.input = input;
  g_state.output = output;
  g_state.input_mode_changed.store(false);
  g_state.output_saved.store(false);
  g_state.cursor_hidden.store(false);
  g_state.sink.store(nullptr);
  g_state.start_ticks.store(GetTickCount64());
  g_state.owner.store(&owner, std::memory_order_release);
  g_way_out.Arm();
}

void Disarm() {
  g_way_out.Disarm();
  g_state.owner.store(nullptr, std::memory_order_release);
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
  if (Closed() || !g_state.output_saved.load() || g_state.cursor_hidden.exchange(true)) return;
  CONSOLE_CURSOR_INFO hidden = g_state.cursor;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(g_state.output, &hidden);
}

void ShowCursor() { GiveCursorBack(); }

void SetSink(KeySink* sink) { g_state.sink.store(sink, std::memory_order_release); }
KeySink* Sink() { return g_state.sink.load(std::memory_order_acquire); }
Owner* CurrentOwner() { return g_state.owner.load(std::memory_order_acquire); }

void AddRestoreSequence(std::string_view bytes) { g_way_out.Restores().Add(bytes); }

void OutputFull() { g_way_out.OutputFull(); }
int PatienceLeftMs() { return g_way_out.PatienceLeftMs(); }
void OutputTook() { g_way_out.OutputTook(); }
bool Stalled() { return g_way_out.Stalled(); }

bool BeginLeaving() { return g_way_out.BeginLeaving(); }
bool Closed() { return g_way_out.Closed(); }

bool FinalRestore(Ender ender) { return g_way_out.FinalRestore(ender); }

void EndNow() {
  FinalRestore(Ender::kOrdinary);
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);
}

}  // namespace kestrelon::host::windows::way_out
