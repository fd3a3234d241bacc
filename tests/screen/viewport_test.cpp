#include "screen/viewport.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrelon::screen {
namespace {

using Window = Viewport::Window;
using Span = Viewport::Span;

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {  // the multiplication sign is the only other character
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

CellGrid Cleared() {
  CellGrid cells;
  for (auto& row : cells) row.fill({32, 0x1F});
  return cells;
}

TEST(HintTextTest, TheLongestFormThatFitsWholeAndNoCutNumber) {
  struct Case {
    int rows;
    int columns;
    const char* text;
  };
  const Case cases[] = {
      {24, 80, "Terminal is 80\u00D724: Kestrelon needs 80\u00D725"},
      {25, 40, "Terminal is 40\u00D725: Kestrelon needs 80\u00D725"},
      {25, 39, "39\u00D725: needs 80\u00D725"},
      {24, 30, "30\u00D724: needs 80\u00D725"},
      {5, 20, "20\u00D75: needs 80\u00D725"},
      {25, 18, "18\u00D725: needs 80\u00D725"},
      {25, 17, "needs 80\u00D725"},
      {100, 12, "needs 80\u00D725"},
      {25, 11, "needs 80\u00D725"},
      {25, 10, "80\u00D725"},
      {25, 5, "80\u00D725"},
      {25, 4, ""},
      {1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(HintText(c.rows, c.columns)), c.text) << c.rows << " x " << c.columns;
  }
}

// A console's buffer of 300 rows, the window 25 x 80 on rows 200-224 at the first draw.
class BufferViewportTest : public ::testing::Test {
 protected:
  void SetUp() {
    viewport_.Present(Cleared(), 25, 21);
    const Viewport::Plan first = viewport_.Update(At(200));
    EXPECT_EQ(first.top, 200);
    EXPECT_TRUE(first.repaint);
    EXPECT_EQ(first.screen_rows, 25);
  }
  static Window At(int top, int rows = 25, int columns = 80, int buffer_columns = 80) {
    return {rows, columns, top, 0, 300, buffer_columns};
  }
  Viewport viewport_{true};
};

TEST_F(BufferViewportTest, AScrollMovesNothingAndThePromptDoesNotPullTheWindowBack) {
  const Viewport::Plan scrolled = viewport_.Update(At(100));
  EXPECT_EQ(scrolled.top, 200);
  EXPECT_FALSE(scrolled.repaint);
  EXPECT_FALSE(scrolled.move_window);
  EXPECT_TRUE(scrolled.clears.empty());
  EXPECT_FALSE(scrolled.park.has_value()) << "the cursor's row is out of view";
  const Viewport::Plan back = viewport_.Update(At(200));
  ASSERT_TRUE(back.park.has_value());
  EXPECT_EQ(*back.park, (Viewport::Position{25, 21}));
}

// The window scrolled back to rows 100-124 and made 30 rows tall there, or the buffer made wider:
// the screen stays on its rows and writes only there; the window stays where the user put it.
TEST_F(BufferViewportTest, ANewSizeWhileScrolledAwayKeepsTheScreenOnItsRows) {
  viewport_.Update(At(100));
  const Viewport::Plan taller = viewport_.Update(At(100, 30));
  EXPECT_EQ(taller.top, 200);
  EXPECT_FALSE(taller.move_window);
  EXPECT_TRUE(taller.repaint);
  EXPECT_EQ(taller.screen_rows, 25);
  EXPECT_LE(taller.clear_rows, 25) << "rows 225-229 were never the screen's";
  for (const Span& span : taller.clears) EXPECT_LE(span.row, 25);

  const Viewport::Plan wider = viewport_.Update(At(100, 30, 80, 90));
  EXPECT_EQ(wider.top, 200);
  EXPECT_FALSE(wider.move_window);

  // Back on the screen's rows, the window's further rows become the screen's, cleared.
  const Viewport::Plan home = viewport_.Update(At(200, 30, 80, 90));
  EXPECT_EQ(home.top, 200);
  EXPECT_EQ(home.clear_rows, 30);
}

// A console that moves the window while resizing it (at the buffer's end, say) while it stood
// on the screen: the window goes back to the screen's rows.
TEST_F(BufferViewportTest, TheWindowFollowsWhereItStoodOnTheScreen) {
  const Viewport::Plan plan = viewport_.Update(At(195, 30));
  EXPECT_TRUE(plan.move_window);
  EXPECT_EQ(plan.top, 200);
  EXPECT_EQ(plan.clear_rows, 30);
  ASSERT_TRUE(plan.park.has_value());
}

// Cells drawn that leave the view are cleared: rows below a shrunk window, the columns beyond a
// narrower one, the old hint's row; a terminal has none of them, its buffer being its window.
TEST_F(BufferViewportTest, CellsThatLeaveTheViewAreCleared) {
  const Viewport::Plan shrunk = viewport_.Update(At(200, 20, 60));
  EXPECT_EQ(shrunk.hint_row, 20);
  EXPECT_EQ(shrunk.clear_rows, 0);
  std::vector<Span> expected;
  for (int row = 1; row <= 20; ++row) expected.push_back({row, 61, 80});
  for (int row = 21; row <= 25; ++row) expected.push_back({row, 1, 80});
  EXPECT_EQ(shrunk.clears, expected);

  const Viewport::Plan end = viewport_.End(At(200, 20, 60), 25, 21);
  EXPECT_EQ(end.repaint_row, 20) << "the screen's own row where the hint stood";
  EXPECT_TRUE(end.clears.empty());
  EXPECT_EQ(end.end, (Viewport::Position{20, 21}));
}

TEST(ViewportTest, TheHintsRowBelowTheScreenIsClearedWhenItGoes) {
  Viewport viewport(true);
  viewport.Present(Cleared(), 1, 1);
  const Viewport::Plan first = viewport.Update({30, 79, 0, 0, 300, 79});
  EXPECT_EQ(first.hint_row, 26);
  const Viewport::Plan shrunk = viewport.Update({25, 79, 0, 0, 300, 79});
  EXPECT_EQ(shrunk.hint_row, 25);
  EXPECT_EQ(shrunk.clears, (std::vector<Span>{{26, 1, 79}})) << "the old hint in buffer row 26";

  Viewport terminal(true);
  terminal.Present(Cleared(), 1, 1);
  terminal.Update(Viewport::WholeBuffer(30, 79));
  const Viewport::Plan end = terminal.End(Viewport::WholeBuffer(30, 79), 1, 1);
  EXPECT_EQ(end.clears, (std::vector<Span>{{26, 1, 79}}));
  EXPECT_EQ(terminal.hint_row(), 0);
  terminal.Forget();
  const Viewport::Plan shrunk_terminal = terminal.Update(Viewport::WholeBuffer(20, 60));
  EXPECT_EQ(shrunk_terminal.clear_rows, 20);
  EXPECT_TRUE(shrunk_terminal.clears.empty()) << "no cell beyond a terminal's window";
}

// A way out leaves the cursor at the start of the picture's last row the window shows, where
// the next program's text goes; at the prompt (the console's cursor on row 25) where it stands.
TEST(ViewportTest, TheCursorLeavesOnTheLastRowUnlessThePromptHasIt) {
  struct Case {
    int rows;
    int columns;
    int cursor_row;
    int cursor_column;
    Viewport::Position leave;
  };
  const Case cases[] = {
      {25, 80, 16, 20, {25, 1}},  {40, 100, 12, 1, {25, 1}},  {20, 80, 16, 20, {20, 1}},
      {25, 80, 25, 62, {25, 62}}, {20, 60, 25, 62, {20, 60}}, {30, 79, 1, 1, {25, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " at " +
                 std::to_string(c.cursor_row));
    Viewport viewport(true);
    viewport.Present(Cleared(), c.cursor_row, c.cursor_column);
    viewport.Update(Viewport::WholeBuffer(c.rows, c.columns));
    EXPECT_EQ(viewport.LeaveCursor(), c.leave);
    const Viewport::Plan end =
        viewport.End(Viewport::WholeBuffer(c.rows, c.columns), c.cursor_row, c.cursor_column);
    EXPECT_EQ(end.end, c.leave) << "the end goes there too";
  }
}

}  // namespace
}  // namespace kestrelon::screen
