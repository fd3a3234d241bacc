// The Windows console screen in a console of the test's own (hidden under wine's null graphics
// driver), read back with ReadConsoleOutputW cell by cell, colours included.

#include "screen/windows/console_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "host/windows/windows_console.h"
#include "support/simulated_clock.h"
#include "support/window_sizes.h"
#include "support/windows/console_session.h"

namespace kestrelon::screen::windows {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleShows;
using testing::ConsoleView;
using testing::OwnConsole;
using testing::ReadConsoleView;

class NoKeys final : public host::KeySink {
 public:
  void OnKeyPress(host::KeyPress) override {}
  bool OnBreakRequest() override { return true; }
};

// Every code and every colour pair, none blinking.
CellGrid AllGlyphsAndColours() {
  CellGrid cells;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const int i = row * kColumns + column;
      cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = {
          static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((i / 2) % 128)};
    }
  }
  return cells;
}

CellGrid Blank(std::uint8_t attribute) {
  CellGrid cells;
  for (auto& row : cells) row.fill({32, attribute});
  return cells;
}

void Scribble(HANDLE output, SHORT row, SHORT column, std::wstring_view text) {
  DWORD written = 0;
  WriteConsoleOutputCharacterW(output, text.data(), static_cast<DWORD>(text.size()), {column, row},
                               &written);
}

class ConsoleScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(own_.ok());
    before_ = ReadConsoleView(own_.output());
    ASSERT_TRUE(before_.has_value());
    console_.emplace(own_.input(), own_.output());
    screen_.emplace(*console_);
  }

  std::optional<ConsoleView> View() { return ReadConsoleView(own_.output()); }

  OwnConsole own_;
  std::optional<ConsoleView> before_;
  std::optional<host::windows::WindowsConsole> console_;
  std::optional<ConsoleScreen> screen_;
};

TEST_F(ConsoleScreenTest, EveryCellShowsItsGlyphAndColoursWithTheCursorHiddenAtTheConsoles) {
  const CellGrid cells = AllGlyphsAndColours();
  screen_->Present(cells, 12, 81);
  const auto view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(ConsoleShows(cells, *view));
  EXPECT_EQ(view->cells[0][201].glyph, u'\u2554') << "code page 437 as Unicode";
  EXPECT_FALSE(view->cursor_visible);
  EXPECT_EQ(view->cursor_row, 12);
  EXPECT_EQ(view->cursor_column, 80) << "a full row parks the cursor in its last column";

  screen_->Finish(25, 62);
  const auto end = View();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(ConsoleShows(cells, *end)) << "the screen keeps its content";
  EXPECT_TRUE(end->cursor_visible);
  EXPECT_EQ(end->cursor_size, before_->cursor_size) << "in the shape it had";
  EXPECT_EQ(end->cursor_row, 25);
  EXPECT_EQ(end->cursor_column, 62);
}

TEST_F(ConsoleScreenTest, OnlyChangedCellsAreWrittenAndABufferSizeRecordRepaints) {
  NoKeys keys;
  console_->StartWatcher(keys);
  CellGrid cells = Blank(0x1F);
  screen_->Present(cells, 1, 1);
  Scribble(own_.output(), 3, 0, L"foreign");
  cells[10][10] = {'x', 0x4F};
  screen_->Present(cells, 1, 1);
  auto view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(testing::ViewRowText(*view, 4, 1, 7), "foreign") << "an unchanged cell is not written";
  EXPECT_EQ(view->cells[10][10], (GlyphCell{u'x', 0x4F}));

  INPUT_RECORD resize{};
  resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
  resize.Event.WindowBufferSizeEvent.dwSize = {80, 150};
  ASSERT_TRUE(testing::Inject(own_.input(), {resize}));
  view = testing::WaitForView(
      own_.output(), [&](const ConsoleView& v) { return testing::ConsoleShowsCells(cells, v); },
      5s);
  EXPECT_TRUE(view.has_value()) << "repainted";
  console_->StopWatcher();
}

TEST_F(ConsoleScreenTest, TheScreenGoesToTheVisibleWindowWhereverItIs) {
  const CellGrid cells = AllGlyphsAndColours();
  const SMALL_RECT scrolled{0, 50, 79, 74};
  ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &scrolled), 0);
  screen_->Present(cells, 3, 4);
  auto view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->window.Top, 50);
  EXPECT_TRUE(ConsoleShows(cells, *view));
  EXPECT_EQ(view->cursor_row, 3);
  EXPECT_EQ(view->cursor_column, 4);
  CHAR_INFO top{};
  SMALL_RECT first{0, 0, 0, 0};
  ReadConsoleOutputW(own_.output(), &top, {1, 1}, {0, 0}, &first);
  EXPECT_EQ(top.Char.UnicodeChar, L' ') << "the scrollback above is left alone";

  // A smaller window on the screen's rows shows the part that fits, and the hint in its last
  // row; nothing is written beside it.
  const SMALL_RECT small{0, 50, 39, 59};
  ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &small), 0);
  const CellGrid blue = Blank(0x1F);
  screen_->Present(blue, 20, 70);
  view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(testing::ViewRowText(*view, 10, 1, 40),
            "Terminal is 40\u00D710: Kestrelon needs 80\u00D725");
  for (int row = 0; row < 9; ++row) {
    for (int column = 0; column < 40; ++column) {
      ASSERT_EQ(view->cells[row][column], (GlyphCell{u' ', 0x1F})) << row << "," << column;
    }
  }
  EXPECT_EQ(view->cursor_row, 10) << "parked inside the window";
  EXPECT_EQ(view->cursor_column, 40);
  CHAR_INFO beside{};
  SMALL_RECT outside{40, 40, 40, 40};
  ReadConsoleOutputW(own_.output(), &beside, {1, 1}, {0, 0}, &outside);
  EXPECT_NE(beside.Attributes, 0x1F) << "the cell beside the window keeps what it had";
}

TEST_F(ConsoleScreenTest, AClearedScreenAlsoClearsTheRestOfALargerWindow) {
  const SMALL_RECT tall{0, 0, 79, 39};
  if (SetConsoleWindowInfo(own_.output(), TRUE, &tall) == 0) {
    GTEST_SKIP() << "this console's window cannot be taller than 25 rows";
  }
  Scribble(own_.output(), 30, 5, L"old text");
  screen_->Present(Blank(0x1F), 1, 1);
  std::vector<CHAR_INFO> row(80);
  SMALL_RECT region{0, 30, 79, 30};
  ReadConsoleOutputW(own_.output(), row.data(), {80, 1}, {0, 0}, &region);
  for (const CHAR_INFO& cell : row) {
    ASSERT_EQ(cell.Char.UnicodeChar, L' ');
    ASSERT_EQ(cell.Attributes, console_->start_attributes());
  }
}

// Each size of the shared table, in a window 100 rows down a buffer full of old text (or at
// its end): the screen's part that fits, the hint in the console's colours reversed, every
// other cell of the window cleared, the cursor inside; nothing of the screen beyond the window,
// and the old text untouched outside the rows the screen took; at the end the screen's own
// rows, the cursor inside and the window where it was. The window changes size as a user's
// does, with no buffer-size record; scrolled away first, it stays there, and the screen on its
// rows; made taller at the buffer's end, or the buffer shrunk under the screen, the screen stays
// on its rows and shows the part the buffer holds.
TEST_F(ConsoleScreenTest, EveryWindowSizeShowsTheScreenTheHintAndClearedCells) {
  constexpr SHORT kTop = 100;
  const WORD clear = console_->start_attributes();
  const WORD reverse = static_cast<WORD>(((clear & 0x0F) << 4) | ((clear >> 4) & 0x0F));
  CellGrid cells = AllGlyphsAndColours();
  for (const testing::WindowSizeCase& c : testing::kWindowSizes) {
    SCOPED_TRACE(c.name);
    const SHORT width = static_cast<SHORT>(std::max(c.columns, c.later_columns));
    const COORD buffer{width, static_cast<SHORT>(c.at_buffer_end ? kTop + c.rows : 300)};
    ASSERT_TRUE(testing::SetWindow(own_.output(), buffer, kTop, c.rows, c.columns));
    ASSERT_TRUE(testing::FillMarkerLines(own_.output()));
    screen_.reset();
    screen_.emplace(*console_);
    screen_->Present(Blank(0x1F), 1, 1);
    screen_->Present(cells, 25, 75);
    const SHORT later_top = static_cast<SHORT>(c.scrolled_away ? 0 : kTop - c.above);
    if (c.scrolled_away) {
      const SMALL_RECT away{0, 0, static_cast<SHORT>(c.columns - 1),
                            static_cast<SHORT>(c.rows - 1)};
      ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &away), 0);
      screen_->Present(cells, 25, 75);
    }
    if (c.later_rows != c.rows || c.later_columns != c.columns || c.above != 0) {
      const SMALL_RECT later{0, later_top, static_cast<SHORT>(c.later_columns - 1),
                             static_cast<SHORT>(later_top + c.later_rows - 1)};
      ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &later), 0);
    }
    if (c.keeps != 0) {
      ASSERT_NE(
          SetConsoleScreenBufferSize(own_.output(), {width, static_cast<SHORT>(kTop + c.keeps)}),
          0);
    }
    cells[0][0] = {'L', 0x1E};
    screen_->Present(cells, 25, 75);

    // The screen's rows: those of the window at the first draw, and those the window showed
    // from their top later, as far as the buffer holds them.
    int owned = c.scrolled_away || c.above != 0 ? c.rows : std::max(c.rows, c.later_rows);
    if (c.keeps != 0) owned = c.keeps;
    const int room_rows = std::min(c.later_rows - c.above, owned);
    const int visible_rows = std::min(room_rows, kRows);
    const int visible_columns = std::min(c.later_columns, kColumns);
    const int buffer_rows = c.keeps != 0 ? kTop + c.keeps : buffer.Y;
    const auto all = testing::ReadBufferRows(own_.output(), 0, buffer_rows - 1);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(buffer_rows));
    std::wstring hint;
    for (int row = 0; row < buffer_rows; ++row) {
      const std::wstring marker = testing::MarkerLine(row, buffer.X);
      const int area_row = row - kTop;  // from 0
      for (int column = 0; column < buffer.X; ++column) {
        const CHAR_INFO& cell =
            all[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        const bool is_marker = cell.Char.UnicodeChar == marker[static_cast<std::size_t>(column)] &&
                               cell.Attributes == testing::kMarkerAttributes;
        const bool is_clear = cell.Char.UnicodeChar == L' ' && cell.Attributes == clear;
        if (area_row < 0 || area_row >= owned) {
          ASSERT_TRUE(is_marker) << "not the screen's: " << row << "," << column;
        } else if (area_row < c.screen_rows && column < visible_columns) {
          const GlyphCell shown = ShowCell(
              cells[static_cast<std::size_t>(area_row)][static_cast<std::size_t>(column)], true);
          ASSERT_EQ(cell.Char.UnicodeChar, static_cast<WCHAR>(shown.glyph)) << row << "," << column;
          ASSERT_EQ(cell.Attributes, shown.attribute) << row << "," << column;
        } else if (area_row + 1 == c.hint_row && column < visible_columns) {
          ASSERT_EQ(cell.Attributes, reverse) << row << "," << column;
          hint += cell.Char.UnicodeChar;
        } else if (area_row < c.later_rows - c.above && column < c.later_columns) {
          ASSERT_TRUE(is_clear) << "cleared in the window: " << row << "," << column;
        } else {
          ASSERT_TRUE(is_clear || is_marker) << "no stale cell beyond: " << row << "," << column;
        }
      }
    }
    hint.erase(std::min(hint.find_last_not_of(L' ') + 1, hint.size()));
    EXPECT_EQ(testing::Utf8Text(hint), c.hint);
    auto view = View();
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE(view->cursor_visible);
    EXPECT_EQ(view->window.Top, later_top) << "the window stays where the user put it";
    if (!c.scrolled_away) {
      EXPECT_EQ(view->window.Top + view->cursor_row - 1, kTop + visible_rows - 1);
      EXPECT_EQ(view->cursor_column, std::min(75, visible_columns));
    }

    screen_->Finish(25, 75);
    view = View();
    ASSERT_TRUE(view.has_value());
    if (!c.scrolled_away) {
      EXPECT_EQ(view->window.Top, later_top) << "the window stays where it was";
      EXPECT_EQ(view->window.Bottom, later_top + c.later_rows - 1);
    }
    EXPECT_TRUE(view->cursor_visible);
    EXPECT_EQ(view->window.Top + view->cursor_row - 1, kTop + visible_rows - 1)
        << "on the screen's last row that shows";
    EXPECT_EQ(view->cursor_column, std::min(75, visible_columns));
    const auto end = testing::ReadBufferRows(own_.output(), kTop, kTop + owned - 1);
    ASSERT_EQ(end.size(), static_cast<std::size_t>(owned));
    for (int row = 0; row < std::min({room_rows, kRows + 1, owned}); ++row) {
      for (int column = 0; column < visible_columns; ++column) {
        const CHAR_INFO& cell =
            end[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        const GlyphCell shown =
            row < kRows
                ? ShowCell(cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)],
                           true)
                : GlyphCell{u' ', static_cast<std::uint8_t>(clear)};
        ASSERT_EQ(cell.Char.UnicodeChar, static_cast<WCHAR>(shown.glyph)) << row << "," << column;
        ASSERT_EQ(cell.Attributes, shown.attribute) << row << "," << column;
      }
    }
  }
}

// The user scrolls the window over the buffer's history while the prompt blinks and the screen
// changes: nothing is written outside the rows the screen took at its first draw, and the
// cursor's moves do not pull the window back. A real change of the window's size takes the
// visible window's rows again.
TEST_F(ConsoleScreenTest, TheUsersScrollbackStaysTheUsers) {
  constexpr SHORT kTop = 200;
  ASSERT_TRUE(testing::SetWindow(own_.output(), {80, 300}, kTop, kRows, kColumns));
  ASSERT_TRUE(testing::FillMarkerLines(own_.output()));
  CellGrid cells = Blank(0x1F);
  cells[24][19] = {'P', 0xFA};  // blinking: drawn every phase
  screen_->Present(cells, 25, 21);
  for (const SHORT top : {SHORT{100}, SHORT{50}, SHORT{0}}) {
    const SMALL_RECT scrolled{0, top, 79, static_cast<SHORT>(top + kRows - 1)};
    ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &scrolled), 0);
    std::this_thread::sleep_for(600ms);
    cells[2][static_cast<std::size_t>(top / 10)] = {'x', 0x1E};
    screen_->Present(cells, 3, 4 + top / 10);
    const auto view = View();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->window.Top, top) << "the window stays where the user put it";
  }
  const SMALL_RECT back{0, kTop, 79, kTop + kRows - 1};
  ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &back), 0);
  screen_->Present(cells, 25, 21);
  const auto view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(ConsoleShows(cells, *view));

  const auto buffer = testing::ReadBufferRows(own_.output(), 0, 299);
  ASSERT_EQ(buffer.size(), 300u);
  for (int row = 0; row < 300; ++row) {
    if (row >= kTop && row < kTop + kRows) continue;
    const std::wstring marker = testing::MarkerLine(row, 80);
    const auto& cells_of_row = buffer[static_cast<std::size_t>(row)];
    for (std::size_t column = 0; column < marker.size(); ++column) {
      ASSERT_EQ(cells_of_row[column].Char.UnicodeChar, marker[column]) << row << "," << column;
      ASSERT_EQ(cells_of_row[column].Attributes, testing::kMarkerAttributes)
          << row << "," << column;
    }
  }

  // A window of a new size while scrolled away, and then a buffer of a new width: the screen
  // stays on its rows, the window where the user put it, and the history as it was.
  const SMALL_RECT smaller{0, 50, 79, 50 + kRows - 2};
  ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &smaller), 0);
  cells[0][0] = {'S', 0x1E};
  screen_->Present(cells, 25, 21);
  const auto resized = View();
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ(resized->window.Top, 50);
  NoKeys keys;
  console_->StartWatcher(keys);  // the buffer's record reaches the resize handler
  ASSERT_NE(SetConsoleScreenBufferSize(own_.output(), {90, 300}), 0);
  std::this_thread::sleep_for(600ms);
  cells[0][1] = {'W', 0x1E};
  screen_->Present(cells, 25, 21);
  console_->StopWatcher();
  const auto wider = View();
  ASSERT_TRUE(wider.has_value());
  EXPECT_EQ(wider->window.Top, 50);
  const auto after = testing::ReadBufferRows(own_.output(), 0, 299);
  ASSERT_EQ(after.size(), 300u);
  for (int row = 0; row < 300; ++row) {
    if (row >= kTop && row < kTop + kRows) continue;
    const std::wstring marker = testing::MarkerLine(row, 80);
    for (std::size_t column = 0; column < marker.size(); ++column) {
      ASSERT_EQ(after[static_cast<std::size_t>(row)][column].Char.UnicodeChar, marker[column])
          << row << "," << column;
    }
  }
  const auto screen_row = [&](int row, int first, int count) {
    std::wstring text;
    for (int column = first; column < first + count; ++column) {
      text += after[static_cast<std::size_t>(kTop + row - 1)][static_cast<std::size_t>(column - 1)]
                  .Char.UnicodeChar;
    }
    return testing::Utf8Text(text);
  };
  EXPECT_EQ(screen_row(1, 1, 3), "SW ");
  EXPECT_EQ(screen_row(24, 1, 12), "Terminal is ") << "the hint in the 24-row window's last row";
  EXPECT_EQ(after[kTop + 24][0].Attributes, console_->start_attributes())
      << "cleared below the window";

  // Scrolled back to the screen, at last, the window shows only the screen.
  const SMALL_RECT home{0, kTop, 79, kTop + kRows - 2};
  ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &home), 0);
  screen_->Finish(25, 21);
  const auto end = View();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->window.Top, kTop);
  EXPECT_EQ(testing::ViewRowText(*end, 1, 1, 3), "SW ");
  EXPECT_EQ(end->cursor_row, 24);
}

// The buffer widens and the user scrolls the window right at once: the screen leaves the
// window where the user put it, whether it first looks at a frame (both changes seen together:
// the same every run) or at the buffer's record, a few milliseconds ahead of the scroll or not.
TEST_F(ConsoleScreenTest, AWindowScrolledRightAsTheBufferWidensStaysThere) {
  constexpr SHORT kTop = 200;
  ASSERT_TRUE(testing::SetWindow(own_.output(), {80, 300}, kTop, kRows, kColumns));
  const CellGrid cells = Blank(0x1F);
  screen_->Present(cells, 25, 21);
  const SMALL_RECT right{40, kTop, 119, kTop + kRows - 1};
  ASSERT_NE(SetConsoleScreenBufferSize(own_.output(), {120, 300}), 0);
  ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &right), 0);
  screen_->Present(cells, 25, 21);
  auto view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->window.Left, 40) << "seen together with the widening";

  NoKeys keys;
  console_->StartWatcher(keys);  // the buffer's record reaches the resize handler
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    const SMALL_RECT home{0, kTop, 79, kTop + kRows - 1};
    ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &home), 0);
    ASSERT_NE(SetConsoleScreenBufferSize(own_.output(), {80, 300}), 0);
    std::this_thread::sleep_for(600ms);  // seen at home, by the record and the blink's look
    ASSERT_NE(SetConsoleScreenBufferSize(own_.output(), {120, 300}), 0);
    ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &right), 0);
    std::this_thread::sleep_for(600ms);
    view = View();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->window.Left, 40) << "scrolled right as the buffer widened";
  }
  console_->StopWatcher();
  const auto buffer = testing::ReadBufferRows(own_.output(), kTop, kTop + kRows - 1);
  ASSERT_EQ(buffer.size(), static_cast<std::size_t>(kRows));
  for (const auto& row : buffer) {
    EXPECT_EQ(row[0].Attributes, 0x1F) << "the screen stays on its columns";
    EXPECT_NE(row[80].Attributes, 0x1F);
  }
}

// The blink on a simulated clock: its phases exact, however busy the machine.
class ConsoleScreenBlinkTest : public ConsoleScreenTest {
 protected:
  void SetUp() override {
    ConsoleScreenTest::SetUp();
    screen_.emplace(*console_, clock_);
  }
  void TearDown() override { screen_.reset(); }

  // Samples the glyph of a blinking cell and of a steady one every 10 ms of the clock for span,
  // 5 ms off the phases' ends; the clock's times at which the blinking one changed.
  std::vector<std::chrono::nanoseconds> BlinkChanges(std::chrono::milliseconds span) {
    std::vector<std::chrono::nanoseconds> changes;
    std::optional<char16_t> last;
    clock_.Sleep(5ms);
    for (const auto until = clock_.Elapsed() + span; clock_.Elapsed() < until; clock_.Sleep(10ms)) {
      const auto view = ReadConsoleView(own_.output());
      if (!view) break;
      EXPECT_EQ(view->cells[24][30], (GlyphCell{u'S', 0x1F})) << "a steady cell never changes";
      EXPECT_EQ(view->cells[24][19].attribute, 0x7A) << "the colours stay, without the blink bit";
      const char16_t glyph = view->cells[24][19].glyph;
      if (last && glyph != *last) changes.push_back(clock_.Elapsed());
      last = glyph;
    }
    return changes;
  }

  testing::SimulatedClock clock_{2};  // the blink thread and the test's
};

// The console sends no event when only the window changes size: the blink thread looks at the
// window every phase while the screen draws, blinking or not, so the hint comes and goes with
// no frame from the program (the measurement draws none for seconds), within a phase: on the
// simulated clock, within 0.3 s of the change however busy the machine.
TEST_F(ConsoleScreenBlinkTest, AWindowOnlyResizeShowsWithinAPhaseWithoutAFrame) {
  constexpr auto kRule = 300ms;
  ASSERT_TRUE(testing::SetWindow(own_.output(), {80, 300}, 0, kRows, kColumns));
  const CellGrid cells = Blank(0x1F);
  screen_->Present(cells, 1, 1);
  int hint_row = 0;
  for (const int rows : {24, 25, 20, 25}) {
    const SMALL_RECT window{0, 0, 79, static_cast<SHORT>(rows - 1)};
    ASSERT_NE(SetConsoleWindowInfo(own_.output(), TRUE, &window), 0);
    const auto changed = clock_.Elapsed();
    // The hint in the new last row, or the screen's own row back where it stood.
    const int row = rows < kRows ? rows : hint_row;
    const std::string text = rows < kRows ? "Terminal is " : std::string(12, ' ');
    const auto shows = [&] {
      const auto view = View();
      return view.has_value() && testing::ViewRowText(*view, row, 1, 12) == text &&
             (rows < kRows || view->cells[static_cast<std::size_t>(row - 1)][0].attribute == 0x1F);
    };
    while (!shows() && clock_.Elapsed() - changed <= kRule) clock_.Sleep(10ms);
    EXPECT_TRUE(shows()) << rows << " rows: not within " << kRule.count() << " ms";
    hint_row = rows;
  }
}

TEST_F(ConsoleScreenBlinkTest, BlinkingCellsAlternateTwiceASecondUntilTheEnd) {
  CellGrid cells = Blank(0x1F);
  cells[24][19] = {'P', 0xFA};  // SetColors(26, 15): light green blinking on light grey
  cells[24][30] = {'S', 0x1F};
  screen_->Present(cells, 25, 21);

  const std::vector<std::chrono::nanoseconds> changes = BlinkChanges(1600ms);
  ASSERT_EQ(changes.size(), 6u) << "glyph, blank, glyph, blank, glyph, blank, glyph";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i], static_cast<int>(i + 1) * ConsoleScreen::kBlinkPhase + 5ms) << i;
  }

  screen_->Finish(25, 21);
  const auto end = View();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->cells[24][19], (GlyphCell{u'P', 0x7A})) << "the end shows the glyph";
  EXPECT_TRUE(BlinkChanges(1s).empty()) << "and the blink has stopped";
}

TEST_F(ConsoleScreenBlinkTest, NothingBlinksOnceTheBlinkingCellsAreGone) {
  CellGrid cells = Blank(0x1F);
  cells[24][19] = {'P', 0xFA};
  screen_->Present(cells, 1, 1);
  clock_.Sleep(100ms);
  cells[24][19] = {'P', 0x7A};
  cells[24][30] = {'S', 0x1F};
  screen_->Present(cells, 1, 1);
  EXPECT_TRUE(BlinkChanges(1s).empty());
  const auto view = View();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->cells[24][19], (GlyphCell{u'P', 0x7A}));
}

}  // namespace
}  // namespace kestrelon::screen::windows
