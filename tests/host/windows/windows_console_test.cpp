// The Windows console layer in a console of the test's own (hidden under wine's null graphics
// driver): input records injected with WriteConsoleInputW, modes and cursor read back. The
// ways out run in a harness that shares the console, which outlives it.

#include "host/windows/windows_console.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/key_press_print.h"
#include "support/windows/console_session.h"

namespace kestrelon::host::windows {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ConsoleView;
using testing::Inject;
using testing::KeyStroke;
using testing::OwnConsole;

// The input mode bits that must all be off while the watcher reads a console. With
// ENABLE_PROCESSED_INPUT on, the system would turn a typed Ctrl+C into a control event and no key
// record would arrive. Tests use the value as a mask, so bits outside it do not count.
constexpr DWORD kRawOff = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                          ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// Windows takes the Quick Edit and insert bits only from a mode that also carries
// ENABLE_EXTENDED_FLAGS, so the three travel together. ORed in, they turn both features on; masked
// out with ~, they leave a mode that says nothing about either.
constexpr DWORD kQuickEdit = ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS;

// What the watcher delivers, on its thread.
class RecordingSink final : public KeySink {
 public:
  bool break_armed = true;

  // Runs on the watcher's thread while the test waits on its own, so the press is stored under the
  // mutex and the waiter is then woken to test its count again.
  void OnKeyPress(KeyPress press) override {
    std::lock_guard lock(mutex_);
    presses_.push_back(press);
    changed_.notify_all();
  }
  bool OnBreakRequest() override {
    std::lock_guard lock(mutex_);
    ++break_requests_;
    changed_.notify_all();
    return break_armed;
  }

  // The presses once there are count of them, or what came by the timeout.
  std::vector<KeyPress> WaitForPresses(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    // The predicate is tested before the first sleep, so presses that came earlier count at once.
    // The result is a copy of everything recorded so far, taken under the lock: it can hold more
    // than count, or fewer after a timeout. A timeout of 0ms simply takes a snapshot.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return presses_.size() >= count; });
    return presses_;
  }
  // The count runs over the sink's whole life and is not reset by a wait: after one request has
  // been seen, waiting for the next means asking for 2. On a timeout the smaller number comes
  // back, and the caller's comparison fails.
  int WaitForBreakRequests(int count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return break_requests_ >= count; });
    return break_requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyPress> presses_;
  int break_requests_ = 0;
};

DWORD InputMode(HANDLE input) {
  DWORD mode = 0;
  GetConsoleMode(input, &mode);
  return mode;
}

// The braces zero the whole record, including the event union, so a test sets just the fields it
// cares about and the others do not hold stray values.
INPUT_RECORD Record(WORD type) {
  INPUT_RECORD record{};
  record.EventType = type;
  return record;
}

// Joins the groups in the order given, so that one Inject call carries the whole mixed sequence
// and the order of arrival is the order written in the test.
std::vector<INPUT_RECORD> Concat(std::initializer_list<std::vector<INPUT_RECORD>> parts) {
  std::vector<INPUT_RECORD> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The test process gets every Ctrl+C control event sent to the console too.
BOOL WINAPI IgnoreControlEvents(DWORD) { return TRUE; }

TEST(WindowsConsoleTest, KeyRecordsReachTheSinkAsPcKeyPressesInTheirOrder) {
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  // Read before the console object exists, so the comparison after StopWatcher covers a change
  // made by the constructor as well as one made by StartWatcher.
  const DWORD before = InputMode(own.input());
  // Typed before the watcher starts: kept for it.
  ASSERT_TRUE(Inject(own.input(), KeyStroke('A', 30, L'a')));

  WindowsConsole console(own.input(), own.output());
  EXPECT_TRUE(console.IsInteractive());
  EXPECT_TRUE(console.IsTerminal());
  RecordingSink sink;
  console.StartWatcher(sink);
  // Read straight after StartWatcher with no wait: the raw mode has to be in place by the time
  // that call returns, not at some later moment on the watcher's thread.
  const DWORD raw = InputMode(own.input());
  EXPECT_EQ(raw & kRawOff, 0u) << std::hex << raw;
  EXPECT_NE(raw & ENABLE_WINDOW_INPUT, 0u) << std::hex << raw;

  ASSERT_TRUE(
      Inject(own.input(), Concat({{Record(MOUSE_EVENT), Record(FOCUS_EVENT), Record(MENU_EVENT)},
                                  KeyStroke('C', 46, L'\x03', LEFT_CTRL_PRESSED),
                                  KeyStroke(VK_F1, 59, 0, SHIFT_PRESSED),
                                  KeyStroke('C', 46, L'\x03', RIGHT_CTRL_PRESSED | CAPSLOCK_ON),
                                  KeyStroke(VK_LEFT, 75, 0, ENHANCED_KEY | LEFT_CTRL_PRESSED)})));
  // Each row is character, scan code, modifier bits. The modifiers can change the scan code: F1
  // goes in as 59 and comes out as 84 with Shift, Left goes in as 75 and comes out as 115 with
  // Ctrl, both with character 0. In the last field either Ctrl gives 4, SHIFT_PRESSED gives 3,
  // CAPSLOCK_ON adds 64 and ENHANCED_KEY adds 128.
  const std::vector<KeyPress> expected = {
      {'a', 30, 0}, {3, 46, 4}, {0, 84, 3}, {3, 46, 4 | 64}, {0, 115, 4 | 128}};
  EXPECT_EQ(sink.WaitForPresses(expected.size()), expected)
      << "Ctrl+C comes as a key; releases, mouse, focus and menu records give nothing";

  console.StopWatcher();
  EXPECT_EQ(InputMode(own.input()), before) << "the input mode is given back";
  ASSERT_TRUE(Inject(own.input(), KeyStroke('B', 48, L'b')));
  // There is no event to wait for when nothing should happen, so a watcher that was still running
  // gets 200 ms to deliver the key. The snapshot after it must still hold the five earlier
  // presses; this would also show a late press made from a release record.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.WaitForPresses(expected.size() + 1, 0ms).size(), expected.size())
      << "no key after the watcher stopped";
}

TEST(WindowsConsoleTest, ABufferSizeRecordCallsTheResizeHandler) {
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  WindowsConsole console(own.input(), own.output());
  std::mutex mutex;
  std::condition_variable called;
  int resizes = 0;
  console.SetResizeHandler([&] {
    std::lock_guard lock(mutex);
    ++resizes;
    called.notify_all();
  });
  RecordingSink sink;
  console.StartWatcher(sink);
  INPUT_RECORD resize = Record(WINDOW_BUFFER_SIZE_EVENT);
  // A COORD is width first, so the record claims 100 columns by 40 rows, while the console itself
  // stays at 80 by 25. The GetSize checks below therefore fail if the size is taken from the
  // record instead of from the console.
  resize.Event.WindowBufferSizeEvent.dwSize = {100, 40};
  ASSERT_TRUE(Inject(own.input(), {resize}));
  // The handler may have run already by now. That is fine, because wait_for looks at resizes
  // before it sleeps, so a notification sent earlier is not lost.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(called.wait_for(lock, 5s, [&] { return resizes == 1; }));
  EXPECT_EQ(console.GetSize().rows, 25);
  EXPECT_EQ(console.GetSize().columns, 80);
}

TEST(WindowsConsoleTest, CtrlCAsAControlEventIsABreakRequest) {
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  // Handlers run newest first: this one only after the console's own.
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  WindowsConsole console(own.input(), own.output());
  RecordingSink sink;
  console.StartWatcher(sink);
  // Group 0 sends the event to every process on this console, the test itself included. It arrives
  // through the control handlers even though the watcher has switched processed input off, since
  // that mode governs typed keys and not generated events. Handlers run on a thread of the
  // system's, hence the wait for the sink.
  ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
  EXPECT_EQ(sink.WaitForBreakRequests(1), 1);
  console.StopWatcher();
}

TEST(WindowsConsoleTest, TheBellLeavesNoGlyphAndMovesNoCursor) {
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  WindowsConsole console(own.input(), own.output());
  // Coordinates here are column first and count from 0, as do the cells of the view, while the
  // view's cursor counts from 1. Column 10, row 5 is thus cells[5][10], and an unmoved cursor
  // reads back as row 6, column 11.
  SetConsoleCursorPosition(own.output(), {10, 5});
  console.Write("\a");
  const auto view = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->cells[5][10].glyph, u' ');
  EXPECT_EQ(view->cursor_row, 6);
  EXPECT_EQ(view->cursor_column, 11);
}

// A console whose mode hides the extended flags gives no Quick Edit state to put back: the run
// leaves them alone, and the way out sets the mode exactly as read.
TEST(WindowsConsoleTest, HiddenExtendedFlagsAreLeftAsTheyAre) {
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  // The mode is set through the raw handle before the console object is made, so this is the state
  // it finds. The assertion after it makes sure the flag really reads back as off; otherwise the
  // test would run against an ordinary console and show nothing.
  ASSERT_NE(SetConsoleMode(own.input(), InputMode(own.input()) & ~kQuickEdit), 0);
  const DWORD mode_before = InputMode(own.input());
  ASSERT_EQ(mode_before & ENABLE_EXTENDED_FLAGS, 0u) << std::hex << mode_before;
  WindowsConsole console(own.input(), own.output());
  RecordingSink sink;
  console.StartWatcher(sink);
  EXPECT_EQ(InputMode(own.input()) & ENABLE_EXTENDED_FLAGS, 0u);
  console.Restore();
  EXPECT_EQ(InputMode(own.input()), mode_before);
}

TEST(WindowsConsoleTest, RestoreGivesBackTheInputModeTheCursorAndTheColours) {
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  const auto before = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(before.has_value());
  // Quick Edit and insert mode are switched on first, so there is something for the watcher to
  // turn off and for Restore to turn on again. Without this the final comparison could pass with
  // both bits off throughout.
  ASSERT_NE(SetConsoleMode(own.input(), InputMode(own.input()) | kQuickEdit), 0);
  const DWORD mode_before = InputMode(own.input());
  WindowsConsole console(own.input(), own.output());
  RecordingSink sink;
  console.StartWatcher(sink);
  EXPECT_EQ(InputMode(own.input()) & (ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE), 0u);
  console.HideCursor();
  // Changed through the raw handle and not through the console object, so Restore has to put back
  // the attributes from before the run and cannot rely on having seen this change.
  SetConsoleTextAttribute(own.output(), 0x4E);
  const auto hidden = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(hidden.has_value());
  EXPECT_FALSE(hidden->cursor_visible);

  console.Restore();
  const auto after = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->cursor_visible);
  EXPECT_EQ(after->cursor_size, before->cursor_size);
  EXPECT_EQ(after->attributes, before->attributes);
  EXPECT_EQ(InputMode(own.input()), mode_before);
}

// Redirected input: an anonymous pipe, with the console beside it for control events.
class PipeInput : public ::testing::Test {
 protected:
  // The pipe exists only from here on, which is why the console is an optional filled in last. The
  // ignoring handler is registered before it, so the console's own handler is asked first and the
  // test process survives a Ctrl+C event that is passed on.
  void SetUp() override {
    ASSERT_TRUE(own_.ok());
    SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
    ASSERT_NE(CreatePipe(&read_end_, &write_end_, nullptr, 0), 0);
    console_.emplace(read_end_, own_.output());
  }
  void TearDown() override {
    // The console goes first because it works on read_end_, which must stay open for as long as
    // the console may use it. The null checks cover a SetUp that stopped before the pipe was made.
    console_.reset();
    CloseWriter();
    if (read_end_ != nullptr) CloseHandle(read_end_);
  }
  void Send(std::string_view bytes) {
    DWORD written = 0;
    // ASSERT_NE returns from the function it stands in, so a failed write ends Send and marks the
    // test as failed, but the calling test goes on to its next statement.
    ASSERT_NE(
        WriteFile(write_end_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr),
        0);
  }
  void CloseWriter() {
    // The handle is set to null after closing, so a test may end the input itself and TearDown can
    // call this again without closing the same handle twice.
    if (write_end_ != nullptr) CloseHandle(write_end_);
    write_end_ = nullptr;
  }

  OwnConsole own_;
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
  std::optional<WindowsConsole> console_;
};

// The next byte, waiting for it as the program's prompt does.
int NextByte(WindowsConsole& console) {
  // A loop, because a wait can end with no byte to read, for instance after a break request. The
  // end of input is a value other than kNoByte and so leaves the loop as a byte does. There is no
  // timeout: with an open, silent writer this waits on.
  for (;;) {
    const int byte = console.ReadByte();
    if (byte != KeyboardDevice::kNoByte) return byte;
    console.WaitReadable();
  }
}

TEST_F(PipeInput, ABytePerReadNeverBlockingAndTheWritersEndIsTheEnd) {
  EXPECT_FALSE(console_->IsInteractive());
  EXPECT_EQ(console_->ReadByte(), KeyboardDevice::kNoByte) << "an empty pipe gives nothing yet";
  Send("xy");
  EXPECT_EQ(NextByte(*console_), 'x');
  EXPECT_EQ(NextByte(*console_), 'y');
  EXPECT_EQ(console_->ReadByte(), KeyboardDevice::kNoByte);

  // The delay lets WaitReadable start on an empty pipe, so it has to be woken by the arriving
  // byte. ReadByte is then called directly and not through NextByte, whose loop would hide a wait
  // that returned too early.
  std::thread writer([this] {
    std::this_thread::sleep_for(100ms);
    Send("z");
  });
  console_->WaitReadable();
  writer.join();
  EXPECT_EQ(console_->ReadByte(), 'z');

  // With the last write handle gone the pipe reports its end. That state has to last: the wait
  // must not block on input that can no longer come, and a second read gives the end again.
  CloseWriter();
  EXPECT_EQ(NextByte(*console_), KeyboardDevice::kEndOfInput);
  console_->WaitReadable();  // at the end: returns at once
  EXPECT_EQ(console_->ReadByte(), KeyboardDevice::kEndOfInput);
}

TEST_F(PipeInput, ABreakRequestEndsAWaitForInput) {
  RecordingSink sink;
  console_->StartWatcher(sink);
  std::thread interrupter([] {
    std::this_thread::sleep_for(100ms);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  });
  // Nothing has been sent and the writer is still open, so the control event is the one thing that
  // can end this wait. The request must already be counted when the wait returns, which is why the
  // sink is asked with a timeout of 0ms.
  console_->WaitReadable();
  interrupter.join();
  EXPECT_EQ(sink.WaitForBreakRequests(1, 0ms), 1);
  EXPECT_EQ(console_->ReadByte(), KeyboardDevice::kNoByte);

  // One taken before the wait begins ends it too.
  ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
  // Waiting for the second request makes sure it has been taken before WaitReadable is entered.
  // The wait then returns only if the request was remembered; a mere wake-up of a sleeping thread
  // would be lost and the test would hang.
  ASSERT_EQ(sink.WaitForBreakRequests(2), 2);
  console_->WaitReadable();
  console_->StopWatcher();
}

std::wstring TempFile(std::string_view content) {
  wchar_t directory[MAX_PATH];
  wchar_t name[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  // With 0 as its number the call picks a free name and creates an empty file under it, which
  // reserves the name. CREATE_ALWAYS below then reopens that existing file. The handle is closed
  // before returning, so callers can open the file their own way, and they delete it when done.
  GetTempFileNameW(directory, L"kes", 0, name);
  const HANDLE file =
      CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return name;
}

// Sharing both ways lets a test read a file while another process still holds it open for writing.
// The null security attributes make the handle one that child processes do not inherit. The caller
// closes it.
HANDLE OpenFile(const std::wstring& name, DWORD access) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsConsoleFileTest, RedirectedInputFromAFileEndsAtItsEnd) {
  // With "ab" two bytes come and then the end; with the empty content the very first read is
  // already the end. Unlike an empty pipe, a file at its end does not answer kNoByte.
  for (const std::string_view content : {std::string_view("ab"), std::string_view("")}) {
    const std::wstring name = TempFile(content);
    const HANDLE file = OpenFile(name, GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
      // The inner scope destroys the console before its file handle is closed.
      WindowsConsole console(file, GetStdHandle(STD_OUTPUT_HANDLE));
      EXPECT_FALSE(console.IsInteractive());
      for (const char c : content) EXPECT_EQ(console.ReadByte(), c);
      EXPECT_EQ(console.ReadByte(), KeyboardDevice::kEndOfInput);
    }
    CloseHandle(file);
    DeleteFileW(name.c_str());
  }
}

TEST(WindowsConsoleFileTest, OutputToAFileGetsTheBytesThenTheRestoreSequencesNewestFirst) {
  const std::wstring name = TempFile("");
  const HANDLE file = OpenFile(name, GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    WindowsConsole console(GetStdHandle(STD_INPUT_HANDLE), file);
    EXPECT_FALSE(console.IsTerminal());
    EXPECT_EQ(console.GetSize().rows, 25);
    EXPECT_EQ(console.GetSize().columns, 80);
    console.Write("\x1b[?25l\xe2\x95\x94");
    console.AddRestoreSequence("<1>");
    console.AddRestoreSequence("<2>");
    console.Restore();
    console.Restore();  // once only
  }
  CloseHandle(file);
  // The expected text is 15 bytes: 6 for the escape sequence, 3 for the UTF-8 character and 6 for
  // the two restore sequences. The buffer of 64 leaves room for extra output, so a repeated
  // restore, also one from the destructor, shows up as a mismatch and is not cut off.
  std::string written(64, '\0');
  const HANDLE read_back = OpenFile(name, GENERIC_READ);
  DWORD length = 0;
  ReadFile(read_back, written.data(), static_cast<DWORD>(written.size()), &length, nullptr);
  CloseHandle(read_back);
  written.resize(length);
  DeleteFileW(name.c_str());
  EXPECT_EQ(written, "\x1b[?25l\xe2\x95\x94<2><1>");
}

// On the way out a write to a pipe whose reader takes a little at a time is progress, not a
// stall: nothing of it is cancelled, however long the whole takes.
TEST(WindowsConsolePipeTest, AWriteThatProgressesIsNotCancelledOnTheWayOut) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_NE(CreatePipe(&read_end, &write_end, nullptr, 4096), 0);
  // Four times the buffer size asked for, so Write cannot hand everything over at once and must
  // wait for the reader. At 256 bytes a read that takes at least 64 reads with 20 ms between them,
  // about 1.3 seconds in all.
  constexpr std::size_t kTotal = std::size_t{16} * 1024;
  std::size_t received = 0;
  std::thread reader([&] {
    std::array<char, 256> block{};
    DWORD read = 0;
    while (received < kTotal && ReadFile(read_end, block.data(), static_cast<DWORD>(block.size()),
                                         &read, nullptr) != 0) {
      received += read;
      std::this_thread::sleep_for(20ms);  // about 12 KB a second
    }
  });
  {
    WindowsConsole console(GetStdHandle(STD_INPUT_HANDLE), write_end);
    console.BeginLeaving();
    console.Write(std::string(kTotal, 'x'));
  }
  // Closed before the join: if bytes were missing, the reader would otherwise sit in ReadFile for
  // ever. With the end closed its read fails, the loop ends and the total check reports the loss.
  // The join also makes it safe to read received from this thread.
  CloseHandle(write_end);
  reader.join();
  CloseHandle(read_end);
  EXPECT_EQ(received, kTotal);
}

// The process's open handles, as far as the low values go.
int OpenHandles() {
  int open = 0;
  // Handle values are multiples of 4, so this probes 4 to 32764, 8191 values in all.
  // GetHandleInformation fails for a value that is not open, which makes it usable as a test.
  // Handles above the range are not counted, so the result serves for comparing two moments, not
  // as a total.
  for (std::uintptr_t value = 4; value < std::uintptr_t{4} * 8192; value += 4) {
    DWORD flags = 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handle values are small integers
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) ++open;
  }
  return open;
}

// Each writing thread may be the one the way out cancels: nothing of it stays once it is gone.
TEST(WindowsConsoleFileTest, WritesFromManyThreadsKeepNoHandles) {
  const std::wstring name = TempFile("");
  const HANDLE file = OpenFile(name, GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    WindowsConsole console(GetStdHandle(STD_INPUT_HANDLE), file);
    // One write from this thread and one from a second thread come before the baseline, so handles
    // opened once on first use are already in it. Each of the 32 later threads is joined before
    // the next starts: one handle left per thread would give before + 32, far beyond the slack of
    // 2.
    console.Write("warm");
    std::thread([&console] { console.Write("up"); }).join();
    const int before = OpenHandles();
    for (int i = 0; i < 32; ++i) std::thread([&console] { console.Write("x"); }).join();
    EXPECT_LE(OpenHandles(), before + 2) << "handles of writing threads stayed";
  }
  CloseHandle(file);
  DeleteFileW(name.c_str());
}

// ---------------------------------------------------------------------------------------
// The ways out, in the harness.

struct WayOut {
  // Serves twice: as the harness's command line argument, which selects how it ends, and, without
  // its hyphens, as part of the test's name.
  const char* name;
  std::optional<DWORD> status;  // nothing: a crash, whatever its code
  bool piped = false;           // standard input a pipe, the output the console
};

// GoogleTest finds this through the parameter's type, so it has to stay in the same namespace as
// WayOut. It makes failure messages name the way out.
void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name << (way.piped ? " piped" : "");
}

// What the harness takes its way out at: the break key, a Ctrl+C control event, or x, typed in
// the console or (pipe given) sent through its input pipe.
bool TakeTheWayOut(std::string_view name, HANDLE input, HANDLE pipe = nullptr) {
  // The break key goes in as a console key record and the two signal ways as a control event,
  // whether or not a pipe is given. The remaining names need just an x, which has to go where the
  // harness reads its input: the pipe if there is one, else the console. A control event reaches
  // the test process too, so callers install IgnoreControlEvents first.
  if (name == "break-key") return Inject(input, KeyStroke('C', 46, L'\x03', LEFT_CTRL_PRESSED));
  if (name == "signal" || name == "unarmed-signal") {
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  }
  if (pipe != nullptr) {
    DWORD written = 0;
    return WriteFile(pipe, "x", 1, &written, nullptr) != 0;
  }
  return Inject(input, KeyStroke('X', 45, L'x'));
}

// The quotes keep a path with spaces in one piece. The name is widened character by character,
// which is right for the plain ASCII names used here.
std::wstring HarnessCommand(std::string_view way) {
  return L"\"" + testing::WindowsPath(KESTRELON_HARNESS_DIR "/console_harness.exe") + L"\" " +
         std::wstring(way.begin(), way.end());
}

class WindowsConsoleWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(WindowsConsoleWayOut, GivesBackTheInputModeAndTheCursorAndKeepsTheScreen) {
  const WayOut& way = GetParam();
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  // As a console's buffer is, with history room below the window.
  ASSERT_TRUE(testing::SetWindow(own.output(), {80, 300}, 0, 25, 80));
  const auto before = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(before.has_value());
  // As the classic console starts: Quick Edit and insert mode on.
  ASSERT_NE(SetConsoleMode(own.input(), InputMode(own.input()) | kQuickEdit), 0);
  // Read back from the console and not computed from the flags, since this is the value the mode
  // is compared with after the harness has gone.
  const DWORD mode_before = InputMode(own.input());
  ASSERT_EQ(mode_before & kQuickEdit, kQuickEdit) << std::hex << mode_before;

  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  if (way.piped) {
    ASSERT_TRUE(testing::PipeForChild(testing::ChildEnd::kReads, pipe_read, pipe_write));
  }
  const HANDLE stdio[] = {way.piped ? pipe_read : own.input(), own.output(), own.output()};
  const auto harness = ChildProcess::Start(
      L"\"" + testing::WindowsPath(KESTRELON_HARNESS_DIR "/console_harness.exe") + L"\" " +
          std::wstring(way.name, way.name + std::string_view(way.name).size()),
      0, stdio);
  ASSERT_NE(harness, nullptr);
  // The way out may be taken only once the harness is drawing; otherwise the hidden cursor and the
  // changed mode might not be there yet, and giving them back would prove nothing.
  const auto ready = testing::WaitForView(
      own.output(),
      [](const ConsoleView& view) { return testing::ViewRowText(view, 1, 1, 5) == "ready"; }, 15s);
  ASSERT_TRUE(ready.has_value()) << "the harness never drew";
  EXPECT_FALSE(ready->cursor_visible) << "hidden while drawing";
  if (way.piped) {
    // With piped input the raw bits of the console belong to whoever else uses it, so they must
    // stay as they were. Quick Edit is different: it is off during the run in both cases, as the
    // check after this branch shows.
    EXPECT_EQ(InputMode(own.input()) & kRawOff, mode_before & kRawOff) << "not the program's";
  } else {
    EXPECT_EQ(InputMode(own.input()) & kRawOff, 0u) << "raw input while running";
  }
  EXPECT_EQ(InputMode(own.input()) & (ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE), 0u)
      << "no Quick Edit while running: " << std::hex << InputMode(own.input());
  ASSERT_TRUE(TakeTheWayOut(way.name, own.input(), pipe_write));

  const std::optional<DWORD> status = harness->Wait(15s);
  // The pipe stays open until the harness has ended, because closing the write end earlier would
  // be an end of input and could end the run in a way other than the one under test.
  if (pipe_read != nullptr) CloseHandle(pipe_read);
  if (pipe_write != nullptr) CloseHandle(pipe_write);
  ASSERT_TRUE(status.has_value()) << "the harness did not end";
  if (way.status) {
    EXPECT_EQ(*status, *way.status);
  }
  const auto after = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(InputMode(own.input()), mode_before) << std::hex << InputMode(own.input());
  EXPECT_TRUE(after->cursor_visible);
  EXPECT_EQ(after->cursor_size, before->cursor_size);
  EXPECT_EQ(after->attributes, before->attributes);
  // In the buffer: what the runtime writes after std::terminate comes below the picture and
  // may scroll the window.
  const auto first_row = testing::ReadBufferRows(own.output(), 0, 0);
  ASSERT_EQ(first_row.size(), 1u);
  std::wstring first_text;
  for (std::size_t column = 0; column < 5; ++column) {
    first_text += first_row[0][column].Char.UnicodeChar;
  }
  EXPECT_EQ(first_text, L"ready") << "the screen keeps its content";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowsConsoleWayOut,
    ::testing::Values(WayOut{"end", 0}, WayOut{"break-key", 0}, WayOut{"signal", 0},
                      WayOut{"unarmed-signal", 0}, WayOut{"error", 0}, WayOut{"close", 0},
                      WayOut{"logoff", 0}, WayOut{"shutdown", 0}, WayOut{"close-while-hiding", 0},
                      WayOut{"crash", std::nullopt}, WayOut{"terminate", std::nullopt},
                      WayOut{"end", 0, true}, WayOut{"signal", 0, true},
                      WayOut{"unarmed-signal", 0, true}, WayOut{"close", 0, true},
                      WayOut{"crash", std::nullopt, true}),
    [](const ::testing::TestParamInfo<WayOut>& param) {
      // Test names may hold only letters, digits and underscores, so hyphens are dropped:
      // "unarmed-signal" with a pipe becomes unarmedsignalPiped. The suffix also keeps names
      // unique, since "end" and others appear both with and without a pipe.
      std::string name;
      for (const char c : std::string_view(param.param.name)) {
        if (c != '-') name += c;
      }
      return param.param.piped ? name + "Piped" : name;
    });

struct ScreenWayOut {
  const char* name;
  int window_rows;  // 24: the size hint shows in the window's last row
};

void PrintTo(const ScreenWayOut& way, std::ostream* os) {
  *os << way.name << " " << way.window_rows << " rows";
}

class WindowsConsoleScreenWayOut : public ::testing::TestWithParam<ScreenWayOut> {};

// Whatever the way out, the console's cursor ends at the start of the picture's last row, where
// the shell's prompt comes next (cmd's with a new line first: just below the picture), and the
// size hint is gone: the picture's own row shows where it stood. The rest of the picture stays.
TEST_P(WindowsConsoleScreenWayOut, LeavesTheCursorOnThePicturesLastRowAndTheHintRowItsOwn) {
  const ScreenWayOut& way = GetParam();
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  // The buffer keeps 25 rows in both variants and only the window shrinks, so with 24 rows the
  // picture does not fit the window and the size hint has to appear.
  ASSERT_TRUE(testing::SetWindow(own.output(), {80, 25}, 0, way.window_rows, 80));
  const HANDLE stdio[] = {own.input(), own.output(), own.output()};
  const auto harness = ChildProcess::Start(HarnessCommand(way.name), 0, stdio);
  ASSERT_NE(harness, nullptr);
  const std::string hint = "Terminal is 80\u00D724: Kestrelon needs 80\u00D725";
  const auto ready = testing::WaitForView(
      own.output(),
      [&](const ConsoleView& view) {
        // With 25 rows there is no hint and "ready" is enough. With 24 the hint must be on screen
        // too, or the way out could come before it was drawn and the later check of its row would
        // pass for nothing. The 40 is a width in columns: the hint has 40 characters, although
        // each multiplication sign takes more than one byte.
        return testing::ViewRowText(view, 1, 1, 5) == "ready" &&
               (way.window_rows == 25 || testing::ViewRowText(view, 24, 1, 40) == hint);
      },
      15s);
  ASSERT_TRUE(ready.has_value()) << "the harness never drew";
  ASSERT_TRUE(TakeTheWayOut(way.name, own.input()));
  ASSERT_TRUE(harness->Wait(15s).has_value()) << "the harness did not end";

  const auto after = testing::ReadConsoleView(own.output());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->window.Top, 0) << "nothing scrolled";
  EXPECT_EQ(after->cursor_row, way.window_rows);
  EXPECT_EQ(after->cursor_column, 1);
  EXPECT_TRUE(after->cursor_visible);
  EXPECT_EQ(testing::ViewRowText(*after, 1, 1, 5), "ready") << "the picture stays";
  EXPECT_EQ(testing::ViewRowText(*after, 2, 1, 1), "*");
  // Rows count from 1 for the cursor and ViewRowText but from 0 in cells, so a window of 24 rows
  // is checked as row 24 there and as index 23 here. The attribute at both ends of the row shows
  // that the picture's colours are back, not just that the hint's letters are gone.
  const auto row = static_cast<std::size_t>(way.window_rows - 1);
  EXPECT_EQ(testing::ViewRowText(*after, way.window_rows), std::string(80, ' '))
      << "the picture's own last row";
  EXPECT_EQ(after->cells[row][0].attribute, 0x1F);
  EXPECT_EQ(after->cells[row][79].attribute, 0x1F);
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowsConsoleScreenWayOut,
                         ::testing::Values(ScreenWayOut{"break-key", 25},
                                           ScreenWayOut{"signal", 25}, ScreenWayOut{"close", 25},
                                           ScreenWayOut{"crash", 25}, ScreenWayOut{"break-key", 24},
                                           ScreenWayOut{"signal", 24}, ScreenWayOut{"close", 24},
                                           ScreenWayOut{"crash", 24}),
                         [](const ::testing::TestParamInfo<ScreenWayOut>& param) {
                           // The row count is part of the name because each way out runs at both
                           // heights: "break-key" gives breakkey25Rows and breakkey24Rows.
                           std::string name;
                           for (const char c : std::string_view(param.param.name)) {
                             if (c != '-') name += c;
                           }
                           return name + std::to_string(param.param.window_rows) + "Rows";
                         });

// ---------------------------------------------------------------------------------------
// The ways out with the output a file or pipe, in the harness: its restore sequence is
// "[restored]", and "ready" comes once it waits for x.

std::string FileContent(const std::wstring& name) {
  // Opened afresh for each call, so reading starts at the beginning and sees what the harness has
  // written up to now. At most 4096 bytes are returned, far more than these runs write.
  const HANDLE file = OpenFile(name, GENERIC_READ);
  std::string content(4096, '\0');
  DWORD length = 0;
  ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &length, nullptr);
  CloseHandle(file);
  content.resize(length);
  return content;
}

struct FileWayOut {
  const char* name;
  std::optional<DWORD> status;  // nothing: a crash, whatever its code
  // A crash may come inside a sequence: CAN ends it before the restore.
  std::string_view restore = "[restored]";
};

void PrintTo(const FileWayOut& way, std::ostream* os) { *os << way.name; }

class WindowsConsoleFileWayOut : public ::testing::TestWithParam<FileWayOut> {};

// What the file holds after the way out: the run's bytes, then the restore sequence, from the
// crash filter too (after a CAN).
TEST_P(WindowsConsoleFileWayOut, WritesTheRestoreSequenceLast) {
  const FileWayOut& way = GetParam();
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  const DWORD mode_before = InputMode(own.input());
  const std::wstring name = TempFile("");
  // The harness gets the file as its standard output by inheritance, so the handle must be
  // inheritable. OpenFile makes handles that are not, hence the separate CreateFileW here.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE stdio[] = {own.input(), file, own.output()};
  const auto harness = ChildProcess::Start(HarnessCommand(way.name), 0, stdio);
  CloseHandle(file);
  ASSERT_NE(harness, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The file gives no signal when it grows, so it is read every 20 ms until it holds exactly the
  // ready line or 15 seconds have passed. The assertion after the loop tells the two apart.
  while (FileContent(name) != "ready\n" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(FileContent(name), "ready\n") << "the harness never came to its wait";
  ASSERT_TRUE(Inject(own.input(), KeyStroke('X', 45, L'x')));
  const std::optional<DWORD> status = harness->Wait(15s);
  ASSERT_TRUE(status.has_value()) << "the harness did not end";
  if (way.status) {
    EXPECT_EQ(*status, *way.status);
  }
  // The whole content is compared, so anything between the run's bytes and the restore sequence,
  // or after it, fails the test. For "end" the file must hold the ready line and then [restored];
  // for "crash" the CAN stands between them.
  EXPECT_EQ(FileContent(name), "ready\n" + std::string(way.restore));
  EXPECT_EQ(InputMode(own.input()), mode_before) << std::hex << InputMode(own.input());
  DeleteFileW(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowsConsoleFileWayOut,
                         ::testing::Values(FileWayOut{"end", 0}, FileWayOut{"close", 0},
                                           FileWayOut{"crash", std::nullopt, "\x18[restored]"},
                                           FileWayOut{"terminate", std::nullopt, "\x18[restored]"}),
                         [](const ::testing::TestParamInfo<FileWayOut>& param) {
                           return std::string(param.param.name);
                         });

class WindowsConsoleStalledPipe : public ::testing::TestWithParam<FileWayOut> {};

// The output a pipe that nobody reads (`kestrelon | more` with more paused), a thread inside a
// write that waits for it: the close event and a crash still end the process within half a
// second, with the console's input mode given back.
TEST_P(WindowsConsoleStalledPipe, EndsWithinHalfASecond) {
  const FileWayOut& way = GetParam();
  const OwnConsole own;
  ASSERT_TRUE(own.ok());
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  const DWORD mode_before = InputMode(own.input());
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(testing::PipeForChild(testing::ChildEnd::kWrites, read_end, write_end, 4096));
  const HANDLE stdio[] = {own.input(), write_end, own.output()};
  const auto harness = ChildProcess::Start(HarnessCommand(way.name), 0, stdio);
  // The harness holds its own copy of the write end. The test keeps just the read end and does not
  // read from it, which is what stalls the harness's write.
  CloseHandle(write_end);
  ASSERT_NE(harness, nullptr);

  // Full once nothing more comes for a while.
  DWORD available = 0;
  DWORD last = 0;
  // The pipe counts as full after ten rounds of 50 ms in a row with the same number of bytes. An
  // amount that changes starts the count again, and so does an empty pipe, so a harness that is
  // slow to start is not mistaken for a stalled one.
  for (int quiet_rounds = 0; quiet_rounds < 10;) {  // 0.5 s
    std::this_thread::sleep_for(50ms);
    // Peeking counts the waiting bytes without taking them; a real read would make room and let
    // the stalled write go on.
    ASSERT_NE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr), 0);
    ASSERT_TRUE(harness->Running());
    quiet_rounds = available == last && available > 0 ? quiet_rounds + 1 : 0;
    last = available;
  }
  EXPECT_NE((InputMode(own.input()) & kRawOff), (mode_before & kRawOff)) << "the watcher runs";

  // Taken before the key is injected, so the measured time includes its delivery and the whole
  // shutdown. The wait below allows 15 seconds, much more than the limit, so a slow end is
  // reported with its actual duration.
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Inject(own.input(), KeyStroke('X', 45, L'x')));
  const std::optional<DWORD> status = harness->Wait(15s);
  const auto took = std::chrono::steady_clock::now() - pressed;
  // Closed only after the harness has ended or the wait has run out: closing the last read end
  // makes the pending write fail, which would free the blocked thread and take away the stall
  // being tested.
  CloseHandle(read_end);
  ASSERT_TRUE(status.has_value()) << "the harness did not end";
  EXPECT_LT(took, 500ms) << std::chrono::duration<double>(took).count() << " s";
  if (way.status) {
    EXPECT_EQ(*status, *way.status);
  }
  EXPECT_EQ(InputMode(own.input()), mode_before) << std::hex << InputMode(own.input());
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowsConsoleStalledPipe,
                         ::testing::Values(FileWayOut{"stalled-close", 0},
                                           FileWayOut{"stalled-crash", std::nullopt}),
                         [](const ::testing::TestParamInfo<FileWayOut>& param) {
                           std::string name;
                           for (const char c : std::string_view(param.param.name)) {
                             if (c != '-') name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace kestrelon::host::windows
