#include "screen/terminal_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "screen/console.h"
#include "support/test_host.h"
#include "support/vterm_screen.h"
#include "support/window_sizes.h"

namespace kestrelon::screen {
namespace {

using testing::VtermScreen;

// Captures every write; the resize handler is run by the test.
class CapturingOutput final : public host::TerminalOutput {
 public:
  explicit CapturingOutput(int rows = kRows, int columns = kColumns) : size_{rows, columns} {}
  void Write(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
  }
  Size GetSize() const override {
    const std::lock_guard lock(mutex_);
    return size_;
  }
  bool IsTerminal() const override { return is_terminal; }
  void AddRestoreSequence(std::string_view bytes) override { restore.emplace_back(bytes); }
  void SetFirstRestoreSequence(std::string_view bytes) override { first_restore = bytes; }
  void SetResizeHandler(std::function<void()> handler) override {
    resize_handler = std::move(handler);
  }
  host::TerminalEncoding Encoding() const override { return encoding; }
  void SetEncodingHandler(const std::function<void()>& handler) override {
    encoding_handler = handler;
  }

  // As an output that takes nothing: while held, WaitUntilWritten waits.
  void WaitUntilWritten() override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    waiting_ = false;
  }
  void Hold(bool held) {
    const std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  // Whether a caller has come to wait, within a few seconds.
  bool SomeoneWaits() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return waiting_; });
  }

  void SetSize(int rows, int columns) {
    const std::lock_guard lock(mutex_);
    size_ = {rows, columns};
  }
  // The writes since the last call, one string each.
  std::vector<std::string> TakeWrites() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(writes_);
    return taken;
  }
  std::string TakeBytes() {
    std::string all;
    for (const std::string& write : TakeWrites()) all += write;
    return all;
  }

  bool is_terminal = true;
  std::vector<std::string> restore;
  std::string first_restore;
  std::function<void()> resize_handler;
  host::TerminalEncoding encoding = host::TerminalEncoding::kUtf8;
  std::function<void()> encoding_handler;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool waiting_ = false;
  Size size_;
  std::vector<std::string> writes_;
};

// A console drawing through the renderer into a terminal emulator of the given size.
struct Rig {
  explicit Rig(int rows = kRows, int columns = kColumns)
      : terminal(rows, columns), output(rows, columns) {}
  // Feeds what the renderer wrote and checks the terminal shows the console's cells; on a
  // terminal smaller than 25 x 80 the last row is the hint's, and the rows above it are checked.
  ::testing::AssertionResult Shows() {
    terminal.Feed(output.TakeBytes());
    const bool small = terminal.rows() < kRows || terminal.columns() < kColumns;
    return terminal.ShowsCells(console.cells(), small ? terminal.rows() - 1 : kRows);
  }
  // The hint row as the terminal shows it: its text, or "" when the row is not all reverse.
  std::string HintRow() const {
    const int row = terminal.rows();
    for (int column = 1; column <= terminal.columns(); ++column) {
      if (!terminal.CellAt(row, column).reverse) return "";
    }
    std::string text = terminal.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // The terminal shows each byte as a character, and has said so before the first frame.
  void ShowBytes() {
    terminal.SetUtf8(false);
    output.encoding = host::TerminalEncoding::kEightBit;
    output.encoding_handler();
  }
  void Resize(int rows, int columns) {
    output.SetSize(rows, columns);
    terminal.Feed(output.TakeBytes());
    terminal.Resize(rows, columns);
    output.resize_handler();
  }

  VtermScreen terminal;
  CapturingOutput output;
  testing::TestHost test_host;
  TerminalRenderer renderer{output};
  Console console{test_host.host, &renderer};
};

// A screen with every colour pair, blinking, all 256 codes, writing into column 80 and row 25,
// and scrolling; each step is checked on its own.
const std::vector<std::function<void(Console&)>> kScenario = {
    [](Console& c) {
      c.SetColors(15, 1);
      c.ClearScreen();
    },
    [](Console& c) {
      for (int foreground = 0; foreground < 32; ++foreground) {
        c.SetColors(foreground, foreground % 16);
        c.MoveCursor(2 + foreground % 16, 1 + (foreground / 16) * 40);
        c.WriteText("colour \xdb\xb0\xc4\xcd\xba\xb3");
      }
    },
    [](Console& c) {
      c.SetColors(14, 4);
      for (int code = 0; code < 256; code += 64) {
        std::string codes;
        for (int k = 0; k < 64; ++k) codes += static_cast<char>(code + k);
        c.MoveCursor(19 + code / 64, 1);
        c.WriteText(codes);
      }
    },
    [](Console& c) {
      c.SetColors(10, 0);
      c.MoveCursor(25, 78);
      c.WriteText("end");
    },
    [](Console& c) {
      c.SetColors(7, 0);  // from a bright foreground back to an ordinary one
      c.MoveCursor(24, 70);
      c.WriteLine("scrolling up");
      c.WriteLine("once more");
    },
    [](Console& c) {
      c.SetColors(31, 7);
      c.MoveCursor(12, 80);
      c.WriteText("Z");
    },
};

TEST(TerminalRendererTest, TerminalShowsEveryPresentedScreen) {
  Rig rig;
  for (std::size_t step = 0; step < kScenario.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    kScenario[step](rig.console);
    ASSERT_TRUE(rig.Shows());
    EXPECT_FALSE(rig.terminal.cursor_visible());
    EXPECT_EQ(rig.terminal.cursor_row(), rig.console.cursor_row());
    EXPECT_EQ(rig.terminal.cursor_column(), std::min(rig.console.cursor_column(), kColumns));
  }
  // Autowrap is off: a character written at the bottom-right corner scrolls nothing.
  const VtermScreen::CellView top = rig.terminal.CellAt(1, 1);
  rig.terminal.Feed("\x1b[25;80Hxy");
  EXPECT_EQ(rig.terminal.CellAt(1, 1).character, top.character);
  EXPECT_EQ(rig.terminal.CellAt(25, 80).character, U'y');
}

// Marks written into the terminal behind the renderer's back stay where the renderer had no
// cell to change.
TEST(TerminalRendererTest, WritesOncePerPresentAndOnlyWhatChanged) {
  Rig rig;
  // Feeds the writes since the last call into the terminal; how many there were.
  const auto feed = [&rig] {
    const std::vector<std::string> writes = rig.output.TakeWrites();
    for (const std::string& write : writes) rig.terminal.Feed(write);
    return writes.size();
  };
  const auto marks_stay = [&rig] {
    for (const auto& [row, column] : {std::pair{3, 4}, std::pair{4, 5}, std::pair{25, 80}}) {
      if (rig.terminal.CellAt(row, column).character != U'~') {
        return ::testing::AssertionFailure() << "the mark at " << row << "," << column;
      }
    }
    return ::testing::AssertionSuccess();
  };
  const auto console_cell = [&rig](int row, int column) {
    return VtermScreen::ConsoleAttribute(rig.terminal.CellAt(row, column));
  };

  rig.console.SetColors(15, 1);
  rig.console.ClearScreen();
  EXPECT_EQ(feed(), 1u);
  EXPECT_TRUE(rig.terminal.ShowsCells(rig.console.cells()));
  EXPECT_FALSE(rig.terminal.cursor_visible());
  rig.terminal.Feed("\x1b[3;4H~\x1b[4;5H~\x1b[25;80H~");

  rig.console.MoveCursor(3, 5);
  EXPECT_EQ(feed(), 1u) << "the cursor alone";
  EXPECT_EQ(rig.terminal.cursor_row(), 3);
  EXPECT_EQ(rig.terminal.cursor_column(), 5);
  EXPECT_TRUE(marks_stay());

  rig.console.SetColors(12, 1);
  rig.console.WriteText("A");
  EXPECT_EQ(feed(), 1u);
  EXPECT_EQ(rig.terminal.CellAt(3, 5).character, U'A');
  EXPECT_EQ(console_cell(3, 5), 0x1C) << "light red on blue";
  EXPECT_EQ(rig.terminal.cursor_column(), 6);
  EXPECT_TRUE(marks_stay());

  // The same cells again: nothing to send.
  rig.console.MoveCursor(3, 6);
  EXPECT_TRUE(rig.output.TakeWrites().empty());

  // Blinking, and an ordinary colour after a bright one: no bold or blink left over.
  rig.console.SetColors(26, 15);
  rig.console.WriteText("b");
  rig.console.SetColors(2, 0);
  rig.console.WriteText("c");
  EXPECT_EQ(feed(), 2u);
  EXPECT_EQ(rig.terminal.RowText(3, 5, 7), "Abc");
  EXPECT_EQ(console_cell(3, 6), 0xFA) << "light green blinking on light grey";
  EXPECT_EQ(console_cell(3, 7), 0x02) << "green on black";
  EXPECT_TRUE(marks_stay());

  // What an emergency restore replays, newest first: the cursor, autowrap and the default pen.
  EXPECT_EQ(rig.output.restore.size(), 3u) << "registered once";
  for (auto sequence = rig.output.restore.rbegin(); sequence != rig.output.restore.rend();
       ++sequence) {
    rig.terminal.Feed(*sequence);
  }
  EXPECT_TRUE(rig.terminal.cursor_visible());
  rig.terminal.Feed("\x1b[9;80Hpq");
  const VtermScreen::CellView wrapped = rig.terminal.CellAt(10, 1);
  EXPECT_EQ(wrapped.character, U'q');
  EXPECT_EQ(wrapped.foreground, VtermScreen::kDefaultColor);
  EXPECT_EQ(wrapped.background, VtermScreen::kDefaultColor);
}

// The cursor ends at the prompt where the console's cursor stands; a run that ends before it
// (the console's cursor inside the picture) leaves it at the start of the last row.
TEST(TerminalRendererTest, FinishGivesTheTerminalBack) {
  struct Case {
    int row;
    int column;
    int end_row;
    int end_column;
  };
  for (const Case c : {Case{7, 78, 25, 1}, Case{25, 59, 25, 62}}) {
    SCOPED_TRACE(c.row);
    Rig rig;
    rig.console.SetColors(14, 1);
    rig.console.ClearScreen();
    rig.console.MoveCursor(c.row, c.column);
    rig.console.WriteText("abc");
    rig.console.Release();
    ASSERT_TRUE(rig.Shows());
    EXPECT_TRUE(rig.terminal.cursor_visible());
    EXPECT_EQ(rig.terminal.cursor_row(), c.end_row);
    EXPECT_EQ(rig.terminal.cursor_column(), c.end_column);

    // Default colours and autowrap are back.
    rig.terminal.Feed("\x1b[9;80Hpq");
    const VtermScreen::CellView wrapped = rig.terminal.CellAt(10, 1);
    EXPECT_EQ(wrapped.character, U'q');
    EXPECT_EQ(wrapped.foreground, VtermScreen::kDefaultColor);
    EXPECT_EQ(wrapped.background, VtermScreen::kDefaultColor);
  }
}

TEST(TerminalRendererTest, SmallerTerminalShowsTheTopLeftClipped) {
  Rig rig(20, 60);
  for (const auto& step : kScenario) {
    step(rig.console);
    ASSERT_TRUE(rig.Shows());
    ASSERT_EQ(rig.HintRow(), "Terminal is 60\u00D720: Kestrelon needs 80\u00D725");
  }
  // Nothing beyond column 60 wrapped onto the visible part, and the cursor stays inside.
  rig.console.SetColors(15, 4);
  rig.console.MoveCursor(5, 55);
  rig.console.WriteText("clipped at the right edge");
  ASSERT_TRUE(rig.Shows());
  EXPECT_EQ(rig.terminal.cursor_row(), 5);
  EXPECT_EQ(rig.terminal.cursor_column(), 60);
}

TEST(TerminalRendererTest, RepaintsAfterResizing) {
  Rig rig;
  for (const auto& step : kScenario) step(rig.console);
  ASSERT_TRUE(rig.Shows());

  rig.Resize(18, 50);
  ASSERT_TRUE(rig.Shows());
  EXPECT_EQ(rig.HintRow(), "Terminal is 50\u00D718: Kestrelon needs 80\u00D725");
  rig.console.MoveCursor(1, 1);
  rig.console.WriteText("while small");
  ASSERT_TRUE(rig.Shows());

  rig.Resize(30, 100);
  ASSERT_TRUE(rig.Shows());
  for (int row = 1; row <= 30; ++row) {
    for (int column = row > kRows ? 1 : kColumns + 1; column <= 100; ++column) {
      const VtermScreen::CellView cell = rig.terminal.CellAt(row, column);
      ASSERT_EQ(cell.character, U' ') << row << ", " << column;
      ASSERT_EQ(cell.background, VtermScreen::kDefaultColor) << row << ", " << column;
    }
  }
  EXPECT_EQ(rig.terminal.cursor_row(), rig.console.cursor_row());
}

// Each size of the shared table, the terminal full of old text at the start: the screen's part
// that fits, the hint in reverse video, every other cell cleared, the cursor inside; at the end
// the screen's own rows and the cursor inside.
TEST(TerminalRendererTest, EveryWindowSizeShowsTheScreenTheHintAndClearedCells) {
  for (const testing::WindowSizeCase& c : testing::kWindowSizes) {
    SCOPED_TRACE(c.name);
    Rig rig(c.rows, c.columns);
    for (int row = 1; row <= c.rows; ++row) {
      rig.terminal.Feed("\x1b[" + std::to_string(row) + ";1H\x1b[41m" +
                        std::string(static_cast<std::size_t>(c.columns), '#') + "\x1b[0m");
    }
    for (const auto& step : kScenario) step(rig.console);
    rig.terminal.Feed(rig.output.TakeBytes());
    const int later_rows = c.later_rows - c.above;  // the terminal's buffer is its window
    if (later_rows != c.rows || c.later_columns != c.columns)
      rig.Resize(later_rows, c.later_columns);
    rig.console.SetColors(14, 1);
    rig.console.MoveCursor(25, 70);
    rig.console.WriteText("later");
    rig.terminal.Feed(rig.output.TakeBytes());

    const int visible_rows = std::min(later_rows, kRows);
    const int visible_columns = std::min(c.later_columns, kColumns);
    EXPECT_TRUE(rig.terminal.ShowsCells(rig.console.cells(), c.screen_rows));
    for (int row = 1; row <= later_rows; ++row) {
      for (int column = 1; column <= c.later_columns; ++column) {
        const bool screen = row <= c.screen_rows && column <= kColumns;
        const bool hint = row == c.hint_row && column <= kColumns;
        if (screen) continue;
        const VtermScreen::CellView cell = rig.terminal.CellAt(row, column);
        ASSERT_EQ(cell.reverse, hint) << row << ", " << column;
        if (hint) continue;
        ASSERT_EQ(cell.character, U' ') << row << ", " << column;
        ASSERT_EQ(cell.background, VtermScreen::kDefaultColor) << row << ", " << column;
      }
    }
    if (c.hint_row != 0) {
      std::string hint = rig.terminal.RowText(c.hint_row, 1, visible_columns);
      hint.erase(hint.find_last_not_of(' ') + 1);
      EXPECT_EQ(hint, c.hint);
    }
    EXPECT_FALSE(rig.terminal.cursor_visible());
    EXPECT_EQ(rig.terminal.cursor_row(), visible_rows);
    EXPECT_EQ(rig.terminal.cursor_column(), std::min(75, visible_columns));

    rig.console.Release();
    rig.terminal.Feed(rig.output.TakeBytes());
    EXPECT_TRUE(rig.terminal.ShowsCells(rig.console.cells(), visible_rows)) << "at the end";
    if (c.hint_row > kRows) {
      for (int column = 1; column <= c.later_columns; ++column) {
        const VtermScreen::CellView cell = rig.terminal.CellAt(c.hint_row, column);
        ASSERT_EQ(cell.character, U' ') << column;
        ASSERT_FALSE(cell.reverse) << column;
      }
    }
    EXPECT_TRUE(rig.terminal.cursor_visible());
    EXPECT_EQ(rig.terminal.cursor_row(), visible_rows);
    EXPECT_EQ(rig.terminal.cursor_column(), std::min(75, visible_columns));
  }
}

// The hint comes and goes with the size, never in the console's cells: what the console
// writes under it shows once the terminal is large enough. Finish puts the row back.
TEST(TerminalRendererTest, HintFollowsResizesAndFinishPutsTheRowBack) {
  Rig rig(24, 80);
  for (const auto& step : kScenario) step(rig.console);
  ASSERT_TRUE(rig.Shows());
  ASSERT_EQ(rig.HintRow(), "Terminal is 80\u00D724: Kestrelon needs 80\u00D725");

  rig.console.SetColors(14, 2);
  rig.console.MoveCursor(24, 1);
  rig.console.WriteText("under the hint");
  ASSERT_TRUE(rig.Shows());
  EXPECT_NE(rig.HintRow(), "") << "the hint stays over what is written under it";

  rig.Resize(25, 80);
  ASSERT_TRUE(rig.Shows());
  EXPECT_EQ(rig.terminal.RowText(24, 1, 14), "under the hint");

  rig.Resize(24, 80);
  ASSERT_TRUE(rig.Shows());
  EXPECT_EQ(rig.HintRow(), "Terminal is 80\u00D724: Kestrelon needs 80\u00D725");

  rig.console.Release();
  rig.terminal.Feed(rig.output.TakeBytes());
  EXPECT_TRUE(rig.terminal.ShowsCells(rig.console.cells()));
}

// A way out that skips Finish (a signal) replays the restore list alone: its first sequence puts
// the screen's own row back where the hint stood, and the cursor at the start of the last row
// the terminal shows.
TEST(TerminalRendererTest, RestoreListPutsTheHintRowBackWithoutFinish) {
  Rig rig(24, 80);
  for (const auto& step : kScenario) step(rig.console);
  rig.console.SetColors(14, 2);
  rig.console.MoveCursor(24, 1);
  rig.console.WriteText("under the hint");
  rig.console.MoveCursor(12, 30);
  ASSERT_TRUE(rig.Shows());
  ASSERT_NE(rig.HintRow(), "");

  std::string replay = rig.output.first_restore;
  for (auto it = rig.output.restore.rbegin(); it != rig.output.restore.rend(); ++it) replay += *it;
  rig.terminal.Feed(replay);
  EXPECT_TRUE(rig.terminal.ShowsCells(rig.console.cells(), 24));
  EXPECT_EQ(rig.terminal.cursor_row(), 24);
  EXPECT_EQ(rig.terminal.cursor_column(), 1);

  rig.Resize(25, 80);  // no hint, nothing to put back but the cursor
  EXPECT_EQ(rig.output.first_restore, "\x1b[25;1H");
}

// A cleared screen clears the rest of a larger terminal once: a mark written beside the screen
// after it stays through frames that draw text and through the same cleared screen again, and
// goes at the next clear that follows text.
TEST(TerminalRendererTest, ClearScreenOnLargerTerminalClearsOutsideOnce) {
  Rig rig(30, 100);
  for (int row = 1; row <= 30; ++row) {
    rig.terminal.Feed("\x1b[" + std::to_string(row) + ";1H\x1b[41m" + std::string(100, '#'));
  }
  rig.console.SetColors(15, 1);
  rig.console.ClearScreen();
  ASSERT_TRUE(rig.Shows());
  EXPECT_EQ(rig.terminal.CellAt(26, 1).character, U' ');
  EXPECT_EQ(rig.terminal.CellAt(1, 81).character, U' ');
  EXPECT_EQ(rig.terminal.CellAt(30, 100).background, VtermScreen::kDefaultColor);

  const auto mark = [&rig] { rig.terminal.Feed("\x1b[27;90H~\x1b[3;85H~"); };
  const auto marked = [&rig] {
    return rig.terminal.CellAt(27, 90).character == U'~' &&
           rig.terminal.CellAt(3, 85).character == U'~';
  };
  mark();
  rig.console.ClearScreen();
  ASSERT_TRUE(rig.Shows());
  EXPECT_TRUE(marked()) << "the same cleared screen again clears nothing";
  rig.console.WriteText("text");
  ASSERT_TRUE(rig.Shows());
  EXPECT_TRUE(marked()) << "a frame with text clears nothing beside the screen";
  rig.console.ClearScreen();
  ASSERT_TRUE(rig.Shows());
  EXPECT_EQ(rig.terminal.CellAt(27, 90).character, U' ') << "the clear after the text";
  EXPECT_EQ(rig.terminal.CellAt(3, 85).character, U' ');
}

// Between ESC ( 0 and ESC ( B nothing but the line-drawing stand-ins: no letter, blank or escape
// sequence, which a terminal's own line-drawing set may show otherwise.
::testing::AssertionResult OnlyStandInsInLineDrawing(std::string_view bytes) {
  constexpr std::string_view kStandIns = "jklmnqtuvwxa}{gzyf~";
  for (std::size_t start = bytes.find("\x1b(0"); start != std::string_view::npos;
       start = bytes.find("\x1b(0", start)) {
    start += 3;
    const std::size_t end = bytes.find("\x1b(B", start);
    if (end == std::string_view::npos) return ::testing::AssertionFailure() << "not switched back";
    for (std::size_t i = start; i < end; ++i) {
      if (kStandIns.find(bytes[i]) == std::string_view::npos) {
        return ::testing::AssertionFailure()
               << "byte " << int{bytes[i]} << " in line drawing: "
               << ::testing::PrintToString(std::string(bytes.substr(start, end - start)));
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The terminal says it shows bytes, not UTF-8: everything is drawn once more in its own
// repertoire, and from then on every frame; the usual set is back after each one and on the
// restore list.
TEST(TerminalRendererTest, EightBitTerminalIsRepaintedInItsRepertoire) {
  Rig rig;
  rig.terminal.SetUtf8(false);
  for (std::size_t step = 0; step < 3; ++step) kScenario[step](rig.console);
  rig.output.TakeBytes();  // drawn for UTF-8, which this terminal would garble

  rig.output.encoding = host::TerminalEncoding::kEightBit;
  rig.output.encoding_handler();
  EXPECT_EQ(rig.output.restore.back(), "\x1b(B");
  const std::string repaint = rig.output.TakeBytes();
  for (const char byte : repaint) ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "7-bit only";
  EXPECT_TRUE(OnlyStandInsInLineDrawing(repaint));
  rig.terminal.Feed(repaint);
  EXPECT_TRUE(rig.terminal.ShowsEightBitCells(rig.console.cells()));
  EXPECT_EQ(repaint.substr(repaint.rfind("\x1b("), 3), "\x1b(B") << "the usual set at the end";

  for (std::size_t step = 3; step < kScenario.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    kScenario[step](rig.console);
    const std::string frame = rig.output.TakeBytes();
    EXPECT_TRUE(OnlyStandInsInLineDrawing(frame));
    rig.terminal.Feed(frame);
    EXPECT_TRUE(rig.terminal.ShowsEightBitCells(rig.console.cells()));
  }
  rig.terminal.Feed("\x1b[1;1Hlqkx");
  EXPECT_EQ(rig.terminal.RowText(1, 1, 4), "lqkx") << "the usual set between frames";
  rig.output.encoding_handler();
  EXPECT_TRUE(rig.output.TakeBytes().empty()) << "once only";
}

// On a small terminal the hint, and the restore that puts its row back, are in the repertoire
// too.
TEST(TerminalRendererTest, EightBitHintAndItsRestore) {
  Rig rig(24, 80);
  rig.ShowBytes();
  rig.console.SetColors(15, 1);
  rig.console.ClearScreen();
  rig.console.MoveCursor(24, 1);
  rig.console.WriteText("\xc9\xcd\xbb\xdb");
  rig.terminal.Feed(rig.output.TakeBytes());
  EXPECT_TRUE(rig.terminal.ShowsEightBitCells(rig.console.cells(), 23));
  EXPECT_EQ(rig.HintRow(), "Terminal is 80x24: Kestrelon needs 80x25");
  VtermScreen restored(24, 80);
  restored.SetUtf8(false);
  restored.Feed(rig.output.first_restore);
  EXPECT_EQ(restored.RowText(24, 1, 4), "\u250c\u2500\u2510 ");
  EXPECT_TRUE(restored.CellAt(24, 4).reverse);
  restored.Feed("q");
  EXPECT_EQ(restored.CellAt(restored.cursor_row(), restored.cursor_column() - 1).character, U'q');
}

// "Done %" right after a frame glyph, in a repaint: the letters in the usual set.
TEST(TerminalRendererTest, EightBitTextAfterAFrameGlyphIsInTheUsualSet) {
  Rig rig;
  rig.ShowBytes();
  rig.console.SetColors(15, 1);
  rig.console.ClearScreen();
  rig.console.MoveCursor(11, 15);
  rig.console.WriteText(
      "\xba   Done % 1 \xba\xdb\xdbP\xb0"
      "D");
  const std::string bytes = rig.output.TakeBytes();
  EXPECT_TRUE(OnlyStandInsInLineDrawing(bytes));
  rig.terminal.Feed(bytes);
  EXPECT_TRUE(rig.terminal.ShowsEightBitCells(rig.console.cells()));
  EXPECT_EQ(rig.terminal.RowText(11, 15, 33), "\u2502   Done % 1 \u2502  P\u2592D");
  rig.output.resize_handler();
  EXPECT_TRUE(OnlyStandInsInLineDrawing(rig.output.TakeBytes())) << "the repaint too";
}

// Ambiguous widths two columns: the screen once more in one-column stand-ins, ASCII alone, no
// character set switched, and the hint's restore too.
TEST(TerminalRendererTest, WideTerminalIsRepaintedInOneColumnStandIns) {
  Rig rig(24, 80);
  for (std::size_t step = 0; step < 3; ++step) kScenario[step](rig.console);
  rig.output.TakeBytes();
  rig.output.encoding = host::TerminalEncoding::kUtf8Wide;
  rig.output.encoding_handler();
  const std::string repaint = rig.output.TakeBytes();
  for (const char byte : repaint) ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "ASCII only";
  EXPECT_EQ(repaint.find("\x1b("), std::string::npos);
  rig.terminal.Feed(repaint);
  EXPECT_TRUE(rig.terminal.ShowsWideCells(rig.console.cells(), 23));
  for (std::size_t step = 3; step < kScenario.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    kScenario[step](rig.console);
    rig.terminal.Feed(rig.output.TakeBytes());
    EXPECT_TRUE(rig.terminal.ShowsWideCells(rig.console.cells(), 23));
  }
  for (const char byte : rig.output.first_restore) {
    ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "the hint row's restore in ASCII";
  }
}

// An output that is no terminal (a file or pipe) gets the screen's bytes with no size hint,
// whatever size it reports, and no restore that would draw one back.
TEST(TerminalRendererTest, AnOutputThatIsNoTerminalGetsNoHint) {
  CapturingOutput output(24, 80);
  output.is_terminal = false;
  TerminalRenderer renderer(output);
  EXPECT_FALSE(renderer.IsTerminal());
  CellGrid cells;
  for (auto& row : cells) row.fill({'#', 0x1F});
  renderer.Present(cells, 24, 1);
  VtermScreen terminal(24, 80);
  terminal.Feed(output.TakeBytes());
  EXPECT_TRUE(terminal.ShowsCells(cells, 24)) << "the screen's own row 24, no hint over it";
  EXPECT_EQ(output.first_restore, "\x1b[24;1H") << "the way out's cursor alone: no hint to undo";
}

// A frame waiting to go out holds no lock of the renderer: the watcher's repaint is handed over
// meanwhile, after the frame, and the terminal shows the screen once both are out.
TEST(TerminalRendererTest, RepaintsWhileAFrameWaitsToGoOut) {
  Rig rig;
  rig.console.SetColors(15, 1);
  rig.console.ClearScreen();
  ASSERT_TRUE(rig.Shows());
  rig.output.Hold(true);
  std::thread program([&] { rig.console.WriteText("held"); });
  ASSERT_TRUE(rig.output.SomeoneWaits());
  auto repaint = std::async(std::launch::async, [&] { rig.output.resize_handler(); });
  const bool handed_over = repaint.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  rig.output.Hold(false);
  program.join();
  repaint.wait();
  ASSERT_TRUE(handed_over) << "the repaint waited for the frame";
  const std::vector<std::string> writes = rig.output.TakeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find("held"), std::string::npos);
  EXPECT_NE(writes[1].find("held"), std::string::npos) << "the repaint is the whole screen";
  for (const std::string& write : writes) rig.terminal.Feed(write);
  EXPECT_TRUE(rig.terminal.ShowsCells(rig.console.cells()));
}

TEST(TerminalRendererTest, ResizeOnAnotherThreadIsSafe) {
  Rig rig;
  rig.console.SetColors(15, 1);
  rig.console.ClearScreen();
  std::thread watcher([&] {
    for (int i = 0; i < 50; ++i) rig.output.resize_handler();
  });
  for (int i = 0; i < 300; ++i) {
    rig.console.SetColors(i % 32, i % 8);
    rig.console.MoveCursor(1 + i % 25, 1 + (i * 7) % 75);
    rig.console.WriteText("race");
  }
  watcher.join();
  ASSERT_TRUE(rig.Shows());
}

}  // namespace
}  // namespace kestrelon::screen
