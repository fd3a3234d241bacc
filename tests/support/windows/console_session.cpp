/*
 * Gives tests a real Windows console and child processes to run in it, and compares what the
 * console shows with an expected grid of cells. A test allocates the console, may shape its window
 * and fill its buffer with marker text, starts a child, injects key records, and then polls until
 * the visible window satisfies a condition. Comparison goes through snapshots: the window is
 * copied into a ConsoleView, and the matching and text functions work on that copy without
 * touching the console again. Failures come back as empty optionals, false, null or empty vectors,
 * so callers have to check each result.
 */
#include "support/windows/console_session.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/code_page_437.h"

namespace kestrelon::testing {

namespace {

// CONIN$ and CONOUT$ name the console the process is attached to, even where its standard handles
// are redirected. Both access rights are asked for because the tests write records into the input
// and read cells back from the output.
HANDLE OpenInheritable(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

std::string Utf8(char16_t glyph) {
  std::string text;
  host::AppendUtf8(text, glyph);
  return text;
}

// Two digits, high half first: 0x4E gives "4E", background then foreground in a console attribute.
std::string Hex(std::uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 15]};
}

// Tries both blink phases, since a snapshot may catch either one. For a cell that does not blink
// the order makes no difference.
bool CellMatches(const screen::Cell& expected, const screen::GlyphCell& shown) {
  return shown == screen::ShowCell(expected, true) || shown == screen::ShowCell(expected, false);
}

}  // namespace

OwnConsole::OwnConsole() {
  // A process can be attached to one console at most, so AllocConsole fails unless the inherited
  // one is let go first.
  FreeConsole();
  // Where address randomisation stays on, wine now and then loses a new console's host in its
  // start-up (see tools/wine-run.sh): a second try gets another.
  if (AllocConsole() == 0) {
    Sleep(100);
    FreeConsole();
    // After a second failure both handles keep INVALID_HANDLE_VALUE, which ok() reports and the
    // destructor skips.
    if (AllocConsole() == 0) return;
  }
  // Opened only after the allocation, because the names resolve to whichever console is attached
  // at that moment.
  input_ = OpenInheritable(L"CONIN$");
  output_ = OpenInheritable(L"CONOUT$");
}

OwnConsole::~OwnConsole() {
  if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
  if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
  FreeConsole();
}

std::optional<ConsoleView> ReadConsoleView(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleScreenBufferInfo(output, &info) == 0 ||
      GetConsoleCursorInfo(output, &cursor) == 0) {
    return std::nullopt;
  }
  ConsoleView view;
  view.window = info.srWindow;
  // Buffer coordinates become window ones counted from 1: with the window's top at 10, a cursor in
  // buffer row 12 is in row 3. A cursor scrolled out of the window gives a value below 1 or beyond
  // the window's size.
  view.cursor_row = info.dwCursorPosition.Y - info.srWindow.Top + 1;
  view.cursor_column = info.dwCursorPosition.X - info.srWindow.Left + 1;
  view.cursor_visible = cursor.bVisible != FALSE;
  view.cursor_size = cursor.dwSize;
  view.attributes = info.wAttributes;
  // Window edges are inclusive, hence the + 1. A window smaller than the screen limits what is
  // read, and a larger one is cut to its top-left part.
  const int rows = std::min(screen::kRows, info.srWindow.Bottom - info.srWindow.Top + 1);
  const int columns = std::min(screen::kColumns, info.srWindow.Right - info.srWindow.Left + 1);
  std::array<CHAR_INFO, static_cast<std::size_t>(screen::kRows) * screen::kColumns> buffer{};
  SMALL_RECT region{info.srWindow.Left, info.srWindow.Top,
                    static_cast<SHORT>(info.srWindow.Left + columns - 1),
                    static_cast<SHORT>(info.srWindow.Top + rows - 1)};
  if (ReadConsoleOutputW(output, buffer.data(),
                         {static_cast<SHORT>(columns), static_cast<SHORT>(rows)}, {0, 0},
                         &region) == 0) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(columns);
  for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      // The cells lie packed by the width read, not by kColumns: in a window 60 columns wide, row
      // 2, column 5 (from 0) is at index 125. Cells beyond that width keep their initial value.
      const CHAR_INFO& cell = buffer[row * width + column];
      view.cells[row][column] = {static_cast<char16_t>(cell.Char.UnicodeChar),
                                 static_cast<std::uint8_t>(cell.Attributes)};
    }
  }
  return view;
}

std::optional<ConsoleView> WaitForView(HANDLE output,
                                       const std::function<bool(const ConsoleView&)>& done,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<ConsoleView> view;
  for (;;) {
    view = ReadConsoleView(output);
    // A failed read counts as not there yet and is tried again until the deadline.
    if (view && done(*view)) return view;
    // Checked after the read, so the console is looked at at least once even with a zero timeout.
    // A view that never satisfied done is not returned.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ConsoleShowsCells(const screen::CellGrid& expected, const ConsoleView& view) {
  for (std::size_t row = 0; row < screen::kRows; ++row) {
    for (std::size_t column = 0; column < screen::kColumns; ++column) {
      if (!CellMatches(expected[row][column], view.cells[row][column])) return false;
    }
  }
  return true;
}

::testing::AssertionResult ConsoleShows(const screen::CellGrid& expected, const ConsoleView& view) {
  std::ostringstream report;
  bool same = true;
  for (int row = 1; row <= screen::kRows; ++row) {
    const auto r = static_cast<std::size_t>(row - 1);
    bool row_same = true;
    std::string want_text;
    std::string got_text;
    std::string want_colours;
    std::string got_colours;
    for (std::size_t c = 0; c < screen::kColumns; ++c) {
      // The report prints one blink phase only, so a blinking cell may differ there from the
      // console's text and still count as equal.
      const screen::GlyphCell want = screen::ShowCell(expected[r][c], true);
      const screen::GlyphCell got = view.cells[r][c];
      row_same = row_same && CellMatches(expected[r][c], got);
      want_text += Utf8(want.glyph);
      got_text += Utf8(got.glyph);
      want_colours += Hex(want.attribute) + " ";
      got_colours += Hex(got.attribute) + " ";
    }
    // Only rows with a difference are reported, each with its glyphs and its attributes in hex.
    if (row_same) continue;
    same = false;
    report << "\nrow " << row << ":\n  expected |" << want_text << "|\n  console  |" << got_text
           << "|\n  expected " << want_colours << "\n  console  " << got_colours;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the console shows another screen:" << report.str();
}

// Row and columns count from 1 and index the grid unchecked, so they must stay within 25 and 80. A
// last below first gives an empty string.
std::string ViewRowText(const ConsoleView& view, int row, int first, int last) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    text += Utf8(
        view.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)].glyph);
  }
  return text;
}

bool PipeForChild(ChildEnd child, HANDLE& read_end, HANDLE& write_end, DWORD size) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (CreatePipe(&read_end, &write_end, &inherit, size) == 0) return false;
  // Both ends are created inheritable, then the test's own end loses the flag. If the child
  // inherited a copy of it, closing the test's write end would not bring the child's input to its
  // end.
  SetHandleInformation(child == ChildEnd::kReads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
  return true;
}

bool SetWindow(HANDLE output, COORD buffer_size, SHORT top, int rows, int columns) {
  // The window first shrinks to one cell, so that any buffer size can be set beneath it.
  const SMALL_RECT corner{0, 0, 0, 0};
  // Edges are inclusive: top 10 with 25 rows and 80 columns gives rows 10 to 34 and columns 0 to
  // 79. The window must fit in the new buffer, so it is set last.
  const SMALL_RECT window{0, top, static_cast<SHORT>(columns - 1),
                          static_cast<SHORT>(top + rows - 1)};
  return SetConsoleWindowInfo(output, TRUE, &corner) != 0 &&
         SetConsoleScreenBufferSize(output, buffer_size) != 0 &&
         SetConsoleWindowInfo(output, TRUE, &window) != 0;
}

std::vector<std::vector<CHAR_INFO>> ReadBufferRows(HANDLE output, int first, int last) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info) == 0) return {};
  std::vector<std::vector<CHAR_INFO>> rows;
  for (int row = first; row <= last; ++row) {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(info.dwSize.X));
    // Built anew for each row, because ReadConsoleOutputW writes the rectangle it actually read
    // back into it.
    SMALL_RECT region{0, static_cast<SHORT>(row), static_cast<SHORT>(info.dwSize.X - 1),
                      static_cast<SHORT>(row)};
    if (ReadConsoleOutputW(output, cells.data(), {info.dwSize.X, 1}, {0, 0}, &region) == 0) {
      // One failed row discards those already read, so the caller never gets a partial list.
      return {};
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string Utf8Text(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += Utf8(static_cast<char16_t>(c));
  return out;
}

std::wstring MarkerLine(int row, int width) {
  std::wstring line = L"marker " + std::to_wstring(row) + L" ";
  while (line.size() < static_cast<std::size_t>(width)) line += L'#';
  // Cuts the line where the marker text alone is too wide: width 12 gives "marker 7 ###" for row
  // 7, width 5 gives "marke".
  line.resize(static_cast<std::size_t>(width));
  return line;
}

bool FillMarkerLines(HANDLE output, int first_left_out, int count_left_out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info) == 0) return false;
  for (SHORT row = 0; row < info.dwSize.Y; ++row) {
    // With first 3 and count 2, rows 3 and 4 keep their content; the default count of 0 leaves out
    // none.
    if (row >= first_left_out && row < first_left_out + count_left_out) continue;
    const std::wstring line = MarkerLine(row, info.dwSize.X);
    DWORD done = 0;
    // Characters and attributes are written by separate calls, neither of which moves the cursor
    // or changes the attributes for later text.
    if (WriteConsoleOutputCharacterW(output, line.data(), static_cast<DWORD>(line.size()), {0, row},
                                     &done) == 0 ||
        FillConsoleOutputAttribute(output, kMarkerAttributes, static_cast<DWORD>(line.size()),
                                   {0, row}, &done) == 0) {
      return false;
    }
  }
  return true;
}

std::vector<INPUT_RECORD> KeyStroke(WORD virtual_key, WORD scan, wchar_t character, DWORD state) {
  std::vector<INPUT_RECORD> records(2);
  for (std::size_t i = 0; i < records.size(); ++i) {
    INPUT_RECORD& record = records[i];
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    // The first record is the press, the second the release; all other fields are the same.
    key.bKeyDown = i == 0 ? TRUE : FALSE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtual_key;
    key.wVirtualScanCode = scan;
    key.uChar.UnicodeChar = character;
    key.dwControlKeyState = state;
  }
  return records;
}

bool Inject(HANDLE input, const std::vector<INPUT_RECORD>& records) {
  DWORD written = 0;
  // A partial write counts as failure too.
  return WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written) !=
             0 &&
         written == records.size();
}

std::wstring WindowsPath(std::string_view path) {
  // An absolute Unix path goes on wine's Z: drive, so "/tmp/a" becomes "Z:\tmp\a"; a relative one
  // only has its slashes turned.
  std::wstring out = path.starts_with('/') ? L"Z:" : L"";
  for (const char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::wstring& command_line, DWORD flags,
                                                  const HANDLE* stdio) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (stdio != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdio[0];
    startup.hStdOutput = stdio[1];
    startup.hStdError = stdio[2];
  }
  // CreateProcessW may modify its command line buffer, so it gets a writable copy.
  std::wstring command = command_line;
  PROCESS_INFORMATION info{};
  // Handles are inherited only when stdio is given, and those three must be inheritable
  // themselves. Without it the child gets none through inheritance.
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, stdio != nullptr ? TRUE : FALSE,
                     flags, nullptr, nullptr, &startup, &info) == 0) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    return nullptr;
  }
  return std::make_unique<ChildProcess>(info);
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    TerminateProcess(info_.hProcess, 1);
    // TerminateProcess returns before the process is gone, so this waits up to five seconds for
    // its end before the handles are closed.
    WaitForSingleObject(info_.hProcess, 5000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

bool ChildProcess::Running() const {
  // A zero timeout only asks for the state. The process handle is signalled once the child has
  // ended, whatever its exit status.
  return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A timeout leaves the child running, so Wait can be called again.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD status = 0;
  GetExitCodeProcess(info_.hProcess, &status);
  return status;
}

}  // namespace kestrelon::testing
