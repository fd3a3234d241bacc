/*
 * Turns console input records into key presses and resize notices on one background thread. Start
 * launches the loop, which sleeps until the stop event or the input handle is signalled, reads a
 * batch, hands its key presses to the current sink and then runs the resize handler if the buffer
 * size changed. Stop signals the event and joins, and the destructor goes through it before
 * closing the event.
 */
#include "host/windows/console_reader.h"

#include <array>
#include <utility>
#include <vector>

#include "host/keys/windows_key_records.h"
#include "host/threads.h"
#include "host/windows/console_way_out.h"

namespace kestrelon::host::windows {

namespace {

// The portable key mapping has its own copies of these Windows values; a mismatch stops the build
// instead of misreading keys.
static_assert(console_state::kRightAlt == RIGHT_ALT_PRESSED);
static_assert(console_state::kLeftAlt == LEFT_ALT_PRESSED);
static_assert(console_state::kRightCtrl == RIGHT_CTRL_PRESSED);
static_assert(console_state::kLeftCtrl == LEFT_CTRL_PRESSED);
static_assert(console_state::kShift == SHIFT_PRESSED);
static_assert(console_state::kNumLock == NUMLOCK_ON);
static_assert(console_state::kScrollLock == SCROLLLOCK_ON);
static_assert(console_state::kCapsLock == CAPSLOCK_ON);
static_assert(console_state::kEnhanced == ENHANCED_KEY);
static_assert(virtual_key::kMenu == VK_MENU && virtual_key::kF12 == VK_F12);
static_assert(virtual_key::kSnapshot == VK_SNAPSHOT && virtual_key::kPrior == VK_PRIOR);

WindowsKeyRecord ToRecord(const KEY_EVENT_RECORD& key) {
  return {.key_down = key.bKeyDown != FALSE,
          .repeat_count = key.wRepeatCount,
          .virtual_key = key.wVirtualKeyCode,
          .scan_code = key.wVirtualScanCode,
          .character = static_cast<char16_t>(key.uChar.UnicodeChar),
          .control_state = key.dwControlKeyState};
}

}  // namespace

// Manual reset, and nothing resets it: a stop signalled before the loop first waits is still seen.
ConsoleReader::ConsoleReader(HANDLE input)
    : input_(input), stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ConsoleReader::~ConsoleReader() {
  Stop();
  CloseHandle(stop_event_);
}

void ConsoleReader::Start() {
  std::lock_guard lock(lifecycle_mutex_);
  thread_ = StartThread([this] { Loop(); });
}

void ConsoleReader::Stop() {
  std::lock_guard lock(lifecycle_mutex_);
  SetEvent(stop_event_);
  // The resize handler runs on this thread, and joining itself would fail; the loop then ends at
  // its next wait.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ConsoleReader::SetResizeHandler(std::function<void()> handler) {
  resize_handler_.Set(std::move(handler));
}

void ConsoleReader::Loop() {
  std::array<INPUT_RECORD, 64> records{};
  std::vector<KeyPress> presses;
  // When both are signalled the wait reports the lower index, so stopping wins over pending input.
  const std::array<HANDLE, 2> handles = {stop_event_, input_};
  for (;;) {
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return;
    DWORD count = 0;
    if (woken != WAIT_OBJECT_0 + 1 ||
        ReadConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &count) ==
            0) {
      // Does not return, so the code below sees only a successful read.
      way_out::EndNow();  // the console has gone
    }
    bool resized = false;
    for (DWORD i = 0; i < count; ++i) {
      const INPUT_RECORD& record = records[i];
      if (record.EventType == KEY_EVENT) {
        MapWindowsKeyRecord(ToRecord(record.Event.KeyEvent), presses);
      } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        // Several size records in one batch give a single handler run.
        resized = true;
      }
      // Mouse, focus and menu records mean nothing here.
    }
    // Loaded once, so the pointer tested is the one called; without a sink the batch's presses are
    // dropped.
    if (KeySink* const sink = way_out::Sink(); sink != nullptr && !presses.empty()) {
      sink->OnKeyPresses(presses);
    }
    presses.clear();
    if (resized) resize_handler_.Run();
  }
}

}  // namespace kestrelon::host::windows
