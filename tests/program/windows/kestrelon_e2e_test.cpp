// The real program as Windows runs it: kestrelon.exe in a console of its own (hidden under
// wine's null graphics driver), attached to; its keys go in as console input records and its
// screen is read back cell by cell, colours included.
//
// Each full run costs about six seconds, so one run serves several checks where they belong
// together.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/golden_screen.h"
#include "support/windows/console_session.h"

namespace kestrelon::program {
namespace {

using namespace std::chrono_literals;
using testing::AfterFirstSample;
using testing::ChildProcess;
using testing::ConsoleShows;
using testing::ConsoleShowsCells;
using testing::ConsoleView;
using testing::GoldenScreen;
using testing::KeyStroke;
using testing::StartScreen;
using testing::TooFastFinalScreen;

constexpr auto kStartTimeout = 20s;
constexpr auto kRunTimeout = 30s;
constexpr auto kExitTimeout = 10s;
constexpr auto kBlinkWatch = std::chrono::seconds(2);  // about four blink phases
// Every way out ends the program within half a second, whatever its output does.
constexpr auto kWayOutPromise = 500ms;

// Keys as a console gives them.
std::vector<INPUT_RECORD> CtrlC(DWORD more_state = 0) {
  return KeyStroke('C', 46, L'\x03', LEFT_CTRL_PRESSED | more_state);
}
// On a Dvorak layout C sits in the US I place, and the US C place types J.
std::vector<INPUT_RECORD> DvorakCtrlC() { return KeyStroke('C', 23, L'\x03', LEFT_CTRL_PRESSED); }
std::vector<INPUT_RECORD> DvorakCtrlJ() { return KeyStroke('J', 46, L'\n', LEFT_CTRL_PRESSED); }
std::vector<INPUT_RECORD> Escape() { return KeyStroke(VK_ESCAPE, 1, L'\x1b'); }
std::vector<INPUT_RECORD> LetterR() { return KeyStroke('R', 19, L'r'); }

// The test process shares the program's console, so a Ctrl+C that became a signal would reach
// it too; it ignores them (by a handler: the ignore flag would pass to the program).
BOOL WINAPI IgnoreControlEvents(DWORD) { return TRUE; }

// The input mode of a fresh console, as the program's console had it before the program ran.
DWORD FreshInputMode() {
  const testing::OwnConsole console;
  DWORD mode = 0;
  GetConsoleMode(console.input(), &mode);
  return mode;
}

// One run of kestrelon.exe in a new console that the test is attached to; or, given prepare,
// in a console of the test's own that prepare has set up, as a user's console with its history
// is before the program starts.
class ConsoleRun {
 public:
  // under_cmd: the program started by cmd, which stays and gives its prompt after it.
  static std::unique_ptr<ConsoleRun> Start(const std::function<bool(HANDLE output)>& prepare = {},
                                           bool under_cmd = false) {
    auto run = std::unique_ptr<ConsoleRun>(new ConsoleRun);
    run->fresh_input_mode_ = FreshInputMode();
    FreeConsole();
    const std::wstring binary = L"\"" + testing::WindowsPath(KESTRELON_BINARY) + L"\"";
    const std::wstring command = under_cmd ? L"cmd.exe /k " + binary : binary;
    if (prepare) {
      run->own_ = std::make_unique<testing::OwnConsole>();
      if (!run->own_->ok() || !prepare(run->own_->output())) {
        ADD_FAILURE() << "cannot set up the console";
        return nullptr;
      }
      const HANDLE stdio[] = {run->own_->input(), run->own_->output(), run->own_->output()};
      run->child_ = ChildProcess::Start(command, 0, stdio);
      if (!run->child_) return nullptr;
    } else {
      run->child_ = ChildProcess::Start(command, CREATE_NEW_CONSOLE);
      if (!run->child_) return nullptr;
      // The console exists once the program's start-up has made it.
      const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
      while (AttachConsole(run->child_->pid()) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ADD_FAILURE() << "cannot attach to the program's console: " << GetLastError();
          return nullptr;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
    run->input_ =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    run->output_ =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (run->input_ == INVALID_HANDLE_VALUE || run->output_ == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot open the program's console";
      return nullptr;
    }
    return run;
  }

  ~ConsoleRun() {
    child_.reset();
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    FreeConsole();
  }

  std::optional<ConsoleView> WaitFor(const GoldenScreen& golden,
                                     std::chrono::milliseconds timeout) {
    return testing::WaitForView(
        output_, [&](const ConsoleView& view) { return ConsoleShowsCells(golden.cells, view); },
        timeout);
  }
  ::testing::AssertionResult Shows(const GoldenScreen& golden) {
    const std::optional<ConsoleView> view = testing::ReadConsoleView(output_);
    if (!view) return ::testing::AssertionFailure() << "cannot read the console";
    return ConsoleShows(golden.cells, *view);
  }
  std::optional<ConsoleView> View() { return testing::ReadConsoleView(output_); }
  HANDLE output() const { return output_; }

  bool Press(const std::vector<INPUT_RECORD>& records) { return testing::Inject(input_, records); }
  std::optional<DWORD> WaitExit(std::chrono::milliseconds timeout) { return child_->Wait(timeout); }
  bool Running() const { return child_->Running(); }

  DWORD InputMode() const {
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    return mode;
  }
  DWORD fresh_input_mode() const { return fresh_input_mode_; }

 private:
  ConsoleRun() = default;

  DWORD fresh_input_mode_ = 0;
  std::unique_ptr<testing::OwnConsole> own_;  // the console set up for the run, if any
  std::unique_ptr<ChildProcess> child_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

TEST(KestrelonInAConsole, OneRunFromTheStartScreenToAKeyAtThePrompt) {
  const auto run = ConsoleRun::Start();
  ASSERT_NE(run, nullptr);

  const auto start = run->WaitFor(StartScreen(), kStartTimeout);
  ASSERT_TRUE(start.has_value()) << run->Shows(StartScreen()).message();
  EXPECT_FALSE(start->cursor_visible) << "the cursor is hidden while the program runs";
  EXPECT_EQ(run->InputMode() & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u)
      << "Ctrl+C comes as a key, nothing is echoed";

  const GoldenScreen final_screen = TooFastFinalScreen();
  ASSERT_TRUE(run->WaitFor(final_screen, kRunTimeout).has_value())
      << run->Shows(final_screen).message();

  // The prompt blinks: its glyphs and blanks alternate about twice a second, in the colours
  // light green on light grey.
  bool saw_glyphs = false;
  bool saw_blanks = false;
  const auto until = std::chrono::steady_clock::now() + kBlinkWatch;
  while (std::chrono::steady_clock::now() < until && !(saw_glyphs && saw_blanks)) {
    const auto view = run->View();
    ASSERT_TRUE(view.has_value());
    const std::string prompt = testing::ViewRowText(*view, 25, 20, 61);
    saw_glyphs = saw_glyphs || prompt == "Press R To Repeat Or Any Other Key To Exit";
    saw_blanks = saw_blanks || prompt == std::string(42, ' ');
    EXPECT_EQ(view->cells[24][19].attribute, 0x7A);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(saw_glyphs && saw_blanks) << "glyphs " << saw_glyphs << ", blanks " << saw_blanks;

  ASSERT_TRUE(run->Press(Escape()));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<DWORD>(0));
  const auto end = run->View();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(ConsoleShows(final_screen.cells, *end)) << "the screen keeps its content";
  EXPECT_EQ(testing::ViewRowText(*end, 25, 20, 61), "Press R To Repeat Or Any Other Key To Exit")
      << "the blink ends with the glyphs shown";
  EXPECT_TRUE(end->cursor_visible) << "the cursor shows again";
  // Where the prompt left it: the text has no line end, so nothing scrolled.
  EXPECT_EQ(end->cursor_row, 25);
  EXPECT_EQ(end->cursor_column, 62);
  EXPECT_EQ(run->InputMode(), run->fresh_input_mode()) << "the input mode is given back";
}

// A user's console: 300 rows of marker lines, the 25-row window on rows top to top + 24.
std::function<bool(HANDLE)> HistoryWithTheWindowAt(SHORT top) {
  return [top](HANDLE output) {
    return testing::SetWindow(output, {80, 300}, top, 25, 80) && testing::FillMarkerLines(output);
  };
}

// The size hint that names a room of `rows` rows, on row `row` of the window, within the time.
std::optional<ConsoleView> WaitForHint(HANDLE output, int row, int rows,
                                       std::chrono::milliseconds within) {
  const std::string hint =
      "Terminal is 80\u00D7" + std::to_string(rows) + ": Kestrelon needs 80\u00D725";
  return testing::WaitForView(
      output,
      [&](const ConsoleView& view) { return testing::ViewRowText(view, row, 1, 40) == hint; },
      within);
}

// A user's console with a tall buffer of history, the window on rows 200-224 when the program
// starts. During the measurement the window alone loses a row: the hint shows at once, with no
// console event and no frame. At the prompt the user scrolls back and resizes the window there:
// the blink and the new size write only the rows the program took, the window stays where the
// user put it, and the end leaves the cursor on the screen's last row, where the next prompt
// comes out below the screen.
TEST(KestrelonInAConsole, ResizingWhileScrolledBackLeavesTheHistoryAsItWas) {
  constexpr SHORT kTop = 200;
  const auto run = ConsoleRun::Start(HistoryWithTheWindowAt(kTop));
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitFor(StartScreen(), kStartTimeout).has_value())
      << run->Shows(StartScreen()).message();
  const SMALL_RECT shorter{0, kTop, 79, kTop + 23};
  ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &shorter), 0);
  const auto hint = WaitForHint(run->output(), 24, 24, 1s);
  EXPECT_TRUE(hint.has_value()) << "the hint during the measurement";
  const SMALL_RECT whole{0, kTop, 79, kTop + 24};
  ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &whole), 0);

  const GoldenScreen final_screen = TooFastFinalScreen();
  ASSERT_TRUE(run->WaitFor(final_screen, kRunTimeout).has_value())
      << run->Shows(final_screen).message();
  const SMALL_RECT back{0, 100, 79, 124};
  ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &back), 0);
  std::this_thread::sleep_for(kBlinkWatch / 2);
  const SMALL_RECT taller{0, 100, 79, 129};
  ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &taller), 0);
  std::this_thread::sleep_for(kBlinkWatch / 2);
  const auto scrolled = run->View();
  ASSERT_TRUE(scrolled.has_value());
  EXPECT_EQ(scrolled->window.Top, 100) << "the window stays where the user put it";

  ASSERT_TRUE(run->Press(Escape()));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<DWORD>(0));
  const auto end = run->View();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->window.Top + end->cursor_row - 1, kTop + 24) << "the cursor on the screen's";
  EXPECT_EQ(end->cursor_column, 62) << "last row, where the prompt left it";
  const auto buffer = testing::ReadBufferRows(run->output(), 0, 299);
  ASSERT_EQ(buffer.size(), 300u);
  for (int row = 0; row < 300; ++row) {
    const auto& cells = buffer[static_cast<std::size_t>(row)];
    if (row >= kTop && row < kTop + 25) {
      for (std::size_t column = 0; column < 80; ++column) {
        const screen::GlyphCell shown = screen::ShowCell(
            final_screen.cells[static_cast<std::size_t>(row - kTop)][column], true);
        ASSERT_EQ(cells[column].Char.UnicodeChar, static_cast<WCHAR>(shown.glyph))
            << row << "," << column;
        ASSERT_EQ(cells[column].Attributes, shown.attribute) << row << "," << column;
      }
      continue;
    }
    const std::wstring marker = testing::MarkerLine(row, 80);
    for (std::size_t column = 0; column < marker.size(); ++column) {
      ASSERT_EQ(cells[column].Char.UnicodeChar, marker[column]) << row << "," << column;
      ASSERT_EQ(cells[column].Attributes, testing::kMarkerAttributes) << row << "," << column;
    }
  }
  EXPECT_EQ(run->InputMode(), run->fresh_input_mode()) << "the input mode is given back";
}

// Where cmd has written its prompt after the program: the buffer row of the cursor, which
// follows the prompt's ">"; none before the timeout.
std::optional<int> WaitForCmdPrompt(HANDLE output, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    CONSOLE_CURSOR_INFO cursor{};
    wchar_t before = 0;
    DWORD read = 0;
    if (GetConsoleScreenBufferInfo(output, &info) != 0 && GetConsoleCursorInfo(output, &cursor) &&
        cursor.bVisible && info.dwCursorPosition.X > 0 &&
        ReadConsoleOutputCharacterW(
            output, &before, 1,
            {static_cast<SHORT>(info.dwCursorPosition.X - 1), info.dwCursorPosition.Y}, &read) &&
        read == 1 && before == L'>') {
      return info.dwCursorPosition.Y;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Whether buffer rows first to last hold the marker lines of rows from on, untouched.
::testing::AssertionResult HistoryUntouched(const std::vector<std::vector<CHAR_INFO>>& buffer,
                                            int first, int last, int from) {
  for (int row = first; row <= last; ++row) {
    const std::wstring marker = testing::MarkerLine(from + row - first, 80);
    const auto& cells = buffer[static_cast<std::size_t>(row)];
    for (std::size_t column = 0; column < marker.size(); ++column) {
      if (cells[column].Char.UnicodeChar != marker[column] ||
          cells[column].Attributes != testing::kMarkerAttributes) {
        return ::testing::AssertionFailure()
               << "history row " << row << " written at column " << column;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether buffer rows from first on show the screen's rows 1 to rows.
::testing::AssertionResult ScreenRowsAt(const std::vector<std::vector<CHAR_INFO>>& buffer,
                                        const GoldenScreen& golden, int first, int rows) {
  for (int row = 0; row < rows; ++row) {
    const int buffer_row = first + row;
    const auto& cells = buffer[static_cast<std::size_t>(buffer_row)];
    for (std::size_t column = 0; column < 80; ++column) {
      const screen::GlyphCell shown =
          screen::ShowCell(golden.cells[static_cast<std::size_t>(row)][column], true);
      if (cells[column].Char.UnicodeChar != static_cast<WCHAR>(shown.glyph) ||
          cells[column].Attributes != shown.attribute) {
        return ::testing::AssertionFailure()
               << "the screen's row " << row + 1 << " not in buffer row " << buffer_row;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A user's console scrolled to the end of its 300-row buffer, the window on rows 275-299, runs
// the program from cmd. The window is made 1, 5 or 15 rows taller during the measurement and
// then its size again, and taller once more at the prompt, where the run ends: the console moves
// the window's top up over history, and the screen stays on rows 275-299 and writes nothing
// above them; the window comes back to them when it can; cmd's prompt comes out below the
// screen (the buffer scrolls one row up for it).
TEST(KestrelonInAConsole, AWindowMadeTallerAtTheBuffersEndLeavesTheHistoryAsItWas) {
  constexpr SHORT kTop = 275;
  const GoldenScreen final_screen = TooFastFinalScreen();
  for (const SHORT extra : {SHORT{1}, SHORT{5}, SHORT{15}}) {
    SCOPED_TRACE(extra);
    const auto run = ConsoleRun::Start(HistoryWithTheWindowAt(kTop), true);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->WaitFor(StartScreen(), kStartTimeout).has_value())
        << run->Shows(StartScreen()).message();
    const SMALL_RECT taller{0, static_cast<SHORT>(kTop - extra), 79, 299};
    ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &taller), 0);
    std::this_thread::sleep_for(kBlinkWatch / 2);
    auto buffer = testing::ReadBufferRows(run->output(), 0, 299);
    ASSERT_EQ(buffer.size(), 300u);
    EXPECT_TRUE(HistoryUntouched(buffer, 0, kTop - 1, 0)) << "during the measurement";
    const SMALL_RECT back{0, static_cast<SHORT>(kTop - extra), 79,
                          static_cast<SHORT>(kTop - extra + 24)};
    ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &back), 0);
    const auto home = testing::WaitForView(
        run->output(), [&](const ConsoleView& view) { return view.window.Top == kTop; }, 2s);
    EXPECT_TRUE(home.has_value()) << "the window back on the screen's rows";

    ASSERT_TRUE(run->WaitFor(final_screen, kRunTimeout).has_value())
        << run->Shows(final_screen).message();
    ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &taller), 0);
    std::this_thread::sleep_for(kBlinkWatch / 2);
    buffer = testing::ReadBufferRows(run->output(), 0, 299);
    ASSERT_EQ(buffer.size(), 300u);
    EXPECT_TRUE(HistoryUntouched(buffer, 0, kTop - 1, 0)) << "at the prompt";
    EXPECT_TRUE(ScreenRowsAt(buffer, final_screen, kTop, 25));

    ASSERT_TRUE(run->Press(Escape()));
    const std::optional<int> prompt = WaitForCmdPrompt(run->output(), kExitTimeout);
    ASSERT_TRUE(prompt.has_value()) << "cmd's prompt after the program";
    EXPECT_EQ(*prompt, 299) << "on the row below the screen's last, the buffer scrolled by one";
    buffer = testing::ReadBufferRows(run->output(), 0, 299);
    ASSERT_EQ(buffer.size(), 300u);
    EXPECT_TRUE(HistoryUntouched(buffer, 0, kTop - 2, 1)) << "after the end";
    EXPECT_TRUE(ScreenRowsAt(buffer, final_screen, kTop - 1, 25)) << "after the end";
  }
}

// The window put on rows 190-209 and the buffer then shrunk to 210 rows under the screen on
// rows 200-224, at the prompt: the screen keeps its ten rows there, as in a small window, with
// the hint, and writes none of the history above them; when the buffer grows back it has its
// rows again, and cmd's prompt comes out below the screen's last row that shows.
TEST(KestrelonInAConsole, ABufferShrunkUnderTheScreenLeavesTheHistoryAsItWas) {
  constexpr SHORT kTop = 200;
  const auto run = ConsoleRun::Start(HistoryWithTheWindowAt(kTop), true);
  ASSERT_NE(run, nullptr);
  const GoldenScreen final_screen = TooFastFinalScreen();
  ASSERT_TRUE(run->WaitFor(final_screen, kStartTimeout + kRunTimeout).has_value())
      << run->Shows(final_screen).message();
  const SMALL_RECT window{0, 190, 79, 209};
  ASSERT_NE(SetConsoleWindowInfo(run->output(), TRUE, &window), 0);
  ASSERT_NE(SetConsoleScreenBufferSize(run->output(), {80, 210}), 0);
  const auto hint = WaitForHint(run->output(), 20, 10, 2s);
  EXPECT_TRUE(hint.has_value()) << "the hint in the last row the buffer holds";
  auto buffer = testing::ReadBufferRows(run->output(), 0, 209);
  ASSERT_EQ(buffer.size(), 210u);
  EXPECT_TRUE(HistoryUntouched(buffer, 0, kTop - 1, 0)) << "the buffer shrunk";
  EXPECT_TRUE(ScreenRowsAt(buffer, final_screen, kTop, 9));
  const auto view = run->View();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->window.Top, 190) << "the window stays where the user put it";

  ASSERT_NE(SetConsoleScreenBufferSize(run->output(), {80, 300}), 0);
  std::this_thread::sleep_for(kBlinkWatch / 2);
  ASSERT_TRUE(run->Press(Escape()));
  const std::optional<int> prompt = WaitForCmdPrompt(run->output(), kExitTimeout);
  ASSERT_TRUE(prompt.has_value()) << "cmd's prompt after the program";
  EXPECT_EQ(*prompt, kTop + 20) << "below the 20 rows the window's size leaves the screen";
  buffer = testing::ReadBufferRows(run->output(), 0, 299);
  ASSERT_EQ(buffer.size(), 300u);
  EXPECT_TRUE(HistoryUntouched(buffer, 0, kTop - 1, 0)) << "after the end";
  EXPECT_TRUE(ScreenRowsAt(buffer, final_screen, kTop, 20)) << "after the end";
}

TEST(KestrelonInAConsole, RRestartsAndCtrlCEndsAtOnceKeepingTheScreen) {
  const auto run = ConsoleRun::Start();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitFor(TooFastFinalScreen(), kStartTimeout + kRunTimeout).has_value());

  ASSERT_TRUE(run->Press(LetterR()));
  ASSERT_TRUE(run->WaitFor(StartScreen(), kStartTimeout).has_value())
      << "the measurement starts over: " << run->Shows(StartScreen()).message();
  ASSERT_TRUE(run->WaitFor(AfterFirstSample(), kStartTimeout).has_value())
      << run->Shows(AfterFirstSample()).message();

  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->Press(CtrlC()));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<DWORD>(0));
  const auto took = std::chrono::steady_clock::now() - pressed;
  // The next sample would show two seconds later; the program ends long before.
  EXPECT_LT(took, kWayOutPromise) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(run->Shows(AfterFirstSample())) << "the screen keeps what it showed";
  const auto end = run->View();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->cursor_visible);
  EXPECT_EQ(end->cursor_row, 25) << "at the start of the last row, below the picture's windows";
  EXPECT_EQ(end->cursor_column, 1);
  EXPECT_EQ(run->InputMode(), run->fresh_input_mode());
}

// R and Ctrl+C typed together at the prompt come in one batch of records: the break is taken
// as the restart begins, and a break taken is never undone: the program ends, with the final
// screen kept.
TEST(KestrelonInAConsole, RAndCtrlCInOneBatchAtThePromptEnd) {
  const auto run = ConsoleRun::Start();
  ASSERT_NE(run, nullptr);
  const GoldenScreen final_screen = TooFastFinalScreen();
  ASSERT_TRUE(run->WaitFor(final_screen, kStartTimeout + kRunTimeout).has_value());

  std::vector<INPUT_RECORD> batch = LetterR();
  const std::vector<INPUT_RECORD> ctrl_c = CtrlC();
  batch.insert(batch.end(), ctrl_c.begin(), ctrl_c.end());
  ASSERT_TRUE(run->Press(batch));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<DWORD>(0));
  EXPECT_TRUE(run->Shows(final_screen)) << "no new measurement began";
  const auto end = run->View();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->cursor_visible);
  EXPECT_EQ(run->InputMode(), run->fresh_input_mode());
}

TEST(KestrelonInAConsole, CtrlCWithALockShiftOrAltIsAnOrdinaryKey) {
  const auto run = ConsoleRun::Start();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitFor(StartScreen(), kStartTimeout).has_value());

  // Typed before the last counted second: the waits for a second boundary take them.
  for (const DWORD state :
       {DWORD{CAPSLOCK_ON}, DWORD{NUMLOCK_ON}, DWORD{SHIFT_PRESSED}, DWORD{LEFT_ALT_PRESSED}}) {
    ASSERT_TRUE(run->Press(CtrlC(state)));
  }
  ASSERT_TRUE(run->WaitFor(TooFastFinalScreen(), kRunTimeout).has_value())
      << "the measurement runs to its end: " << run->Shows(TooFastFinalScreen()).message();
  EXPECT_TRUE(run->Running());

  ASSERT_TRUE(run->Press(CtrlC()));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<DWORD>(0)) << "plain Ctrl+C ends it";
}

TEST(KestrelonInAConsole, CtrlCEndsTheMeasurementWhereverTheLayoutPutsC) {
  const auto run = ConsoleRun::Start();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitFor(StartScreen(), kStartTimeout).has_value());

  ASSERT_TRUE(run->Press(DvorakCtrlJ()));
  ASSERT_TRUE(run->WaitFor(AfterFirstSample(), kStartTimeout).has_value())
      << run->Shows(AfterFirstSample()).message();
  EXPECT_TRUE(run->Running()) << "Ctrl+J in the US C place is an ordinary key";

  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->Press(DvorakCtrlC()));
  EXPECT_EQ(run->WaitExit(kExitTimeout), std::optional<DWORD>(0));
  const auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(took, kWayOutPromise) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(run->Shows(AfterFirstSample())) << "it ends during the measurement";
}

// The output a pipe that nobody reads, as `kestrelon | more` with more paused: once the pipe
// is full the program's write waits, and Ctrl+C still ends it within half a second, with the
// console's input mode given back. What could not be written is dropped.
TEST(KestrelonInAConsole, CtrlCEndsTheProgramWhoseOutputPipeNobodyReads) {
  const testing::OwnConsole console;
  ASSERT_TRUE(console.ok());
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  DWORD mode_before = 0;
  GetConsoleMode(console.input(), &mode_before);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(testing::PipeForChild(testing::ChildEnd::kWrites, read_end, write_end, 4096));
  const HANDLE stdio[] = {console.input(), write_end, console.output()};
  const auto child =
      ChildProcess::Start(L"\"" + testing::WindowsPath(KESTRELON_BINARY) + L"\"", 0, stdio);
  CloseHandle(write_end);
  ASSERT_NE(child, nullptr);

  // Full once nothing more comes for a while, long before the measurement is done.
  DWORD available = 0;
  DWORD last = 0;
  int quiet_rounds = 0;
  while (quiet_rounds < 14) {  // 0.7 s
    std::this_thread::sleep_for(50ms);
    ASSERT_NE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr), 0);
    quiet_rounds = available == last && available > 0 ? quiet_rounds + 1 : 0;
    last = available;
  }
  ASSERT_TRUE(child->Running()) << available << " bytes in the pipe";
  std::string waiting(available, '\0');
  DWORD peeked = 0;
  ASSERT_NE(PeekNamedPipe(read_end, waiting.data(), available, &peeked, nullptr, nullptr), 0);
  ASSERT_EQ(waiting.find("Greater"), std::string::npos) << "the run went on: the pipe took it all";

  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::Inject(console.input(), CtrlC()));
  EXPECT_EQ(child->Wait(kExitTimeout), std::optional<DWORD>(0));
  const auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(took, kWayOutPromise) << std::chrono::duration<double>(took).count() << " s";
  DWORD mode_after = 0;
  GetConsoleMode(console.input(), &mode_after);
  EXPECT_EQ(mode_after, mode_before) << std::hex << mode_after;
  CloseHandle(read_end);
}

TEST(KestrelonInAConsole, EmptyRedirectedInputEndsAtTheFirstKeyRead) {
  // The program shares the test's console here: a new console would bring standard handles of
  // its own.
  const testing::OwnConsole console;
  ASSERT_TRUE(console.ok());
  SetConsoleCtrlHandler(IgnoreControlEvents, TRUE);
  wchar_t directory[MAX_PATH];
  wchar_t name[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, directory), 0u);
  ASSERT_NE(GetTempFileNameW(directory, L"kes", 0, name), 0u);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE empty = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(empty, INVALID_HANDLE_VALUE);
  const HANDLE stdio[] = {empty, console.output(), console.output()};
  const auto child =
      ChildProcess::Start(L"\"" + testing::WindowsPath(KESTRELON_BINARY) + L"\"", 0, stdio);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(kStartTimeout), std::optional<DWORD>(0));
  CloseHandle(empty);
  DeleteFileW(name);

  const auto view = testing::ReadConsoleView(console.output());
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(ConsoleShows(StartScreen().cells, *view)) << "the start screen, nothing after it";
  EXPECT_TRUE(view->cursor_visible);
}

}  // namespace
}  // namespace kestrelon::program
