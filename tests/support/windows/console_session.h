#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cell_frame.h"
#include "screen/console.h"

namespace kestrelon::testing {

// A console of the test process's own: under wine's null graphics driver a hidden one that
// works as a visible one does. Its handles are inheritable, so that a child can be given them.
class OwnConsole {
 public:
  OwnConsole();
  ~OwnConsole();
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

  bool ok() const { return input_ != INVALID_HANDLE_VALUE && output_ != INVALID_HANDLE_VALUE; }
  HANDLE input() const { return input_; }
  HANDLE output() const { return output_; }

 private:
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

// What the console shows in the top-left 25 x 80 of its visible window, cell by cell (cells
// outside the window stay blank), and its cursor, window-relative from 1.
struct ConsoleView {
  screen::GlyphGrid cells{};
  SMALL_RECT window{};
  int cursor_row = 0;
  int cursor_column = 0;
  bool cursor_visible = false;
  DWORD cursor_size = 0;
  WORD attributes = 0;  // for text written next
};

std::optional<ConsoleView> ReadConsoleView(HANDLE output);

// Polls the console until done holds for what it shows, or the timeout passes.
std::optional<ConsoleView> WaitForView(HANDLE output,
                                       const std::function<bool(const ConsoleView&)>& done,
                                       std::chrono::milliseconds timeout);

// Each cell's glyph and colours as the console shows expected. A blinking cell may show its
// glyph or a blank, whichever phase the blink is in; the console shows no blink bit.
::testing::AssertionResult ConsoleShows(const screen::CellGrid& expected, const ConsoleView& view);
bool ConsoleShowsCells(const screen::CellGrid& expected, const ConsoleView& view);

// The glyphs of one row (1-25), columns first to last, as UTF-8.
std::string ViewRowText(const ConsoleView& view, int row, int first = 1, int last = 80);

// A pipe for a child process: the end the child is given (the read end, for its input; the
// write end, for its output) is inheritable, the other the test's alone. False when none could
// be had.
enum class ChildEnd { kReads, kWrites };
bool PipeForChild(ChildEnd child, HANDLE& read_end, HANDLE& write_end, DWORD size = 0);

// Gives the console a buffer of buffer_size and a visible window of rows x columns whose top
// left is (top, 0) in the buffer.
bool SetWindow(HANDLE output, COORD buffer_size, SHORT top, int rows, int columns);

// Rows first to last of the buffer (from 0), each its whole width.
std::vector<std::vector<CHAR_INFO>> ReadBufferRows(HANDLE output, int first, int last);

// Old text in every row of the buffer but the count rows from first (a screen already drawn):
// the row's marker line, as wide as the buffer.
constexpr WORD kMarkerAttributes = 0x4E;
std::wstring MarkerLine(int row, int width);
bool FillMarkerLines(HANDLE output, int first_left_out = 0, int count_left_out = 0);

// Console text (UTF-16) as UTF-8.
std::string Utf8Text(std::wstring_view text);

// A key's press and release as console input records.
std::vector<INPUT_RECORD> KeyStroke(WORD virtual_key, WORD scan, wchar_t character,
                                    DWORD state = 0);
bool Inject(HANDLE input, const std::vector<INPUT_RECORD>& records);

// A path of the build (a Unix one under wine) as Windows takes it.
std::wstring WindowsPath(std::string_view path);

// A child process; ended by the destructor if it still runs.
class ChildProcess {
 public:
  // stdio: handles for the child's standard input, output and error, all three or none.
  static std::unique_ptr<ChildProcess> Start(const std::wstring& command_line, DWORD flags,
                                             const HANDLE* stdio = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  explicit ChildProcess(PROCESS_INFORMATION info) : info_(info) {}

  DWORD pid() const { return info_.dwProcessId; }
  bool Running() const;
  // The exit status once it has ended, or nothing at the timeout.
  std::optional<DWORD> Wait(std::chrono::milliseconds timeout);

 private:
  PROCESS_INFORMATION info_{};
};

}  // namespace kestrelon::testing
