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

// Every row and column a plan writes, in the buffer: the clears, the screen's part, the hint.
::testing::AssertionResult WritesOnlyRows(const Viewport::Plan& plan, int first, int last) {
  const auto outside = [&](int row) {
    return plan.top + row - 1 < first || plan.top + row - 1 > last;
  };
  for (int row = 1; row <= plan.clear_rows; ++row) {
    if (outside(row))
      return ::testing::AssertionFailure() << "clears buffer row " << plan.top + row - 1;
  }
  for (const Span& span : plan.clears) {
    if (outside(span.row)) {
      return ::testing::AssertionFailure() << "clears buffer row " << plan.top + span.row - 1;
    }
  }
  if (plan.screen_rows > 0 && (outside(1) || outside(plan.screen_rows))) {
    return ::testing::AssertionFailure()
           << "draws " << plan.screen_rows << " rows from buffer row " << plan.top;
  }
  if (plan.hint_row != 0 && outside(plan.hint_row)) {
    return ::testing::AssertionFailure()
           << "the hint in buffer row " << plan.top + plan.hint_row - 1;
  }
  return ::testing::AssertionSuccess();
}

// A console scrolled to its end, the window on rows 275-299, is made 1, 5 or 15 rows taller:
// the console holds it inside the buffer by moving its top up over history. The 25 rows still
// fit where they were: the screen stays there, writes nothing above, and the window goes back
// to the screen's rows once it can, since the user did not move it.
TEST(ViewportEdgeTest, AWindowMadeTallerAtTheBuffersEndLeavesTheHistoryAbove) {
  for (const int extra : {1, 5, 15}) {
    SCOPED_TRACE(extra);
    Viewport viewport(true);
    viewport.Present(Cleared(), 25, 21);
    ASSERT_EQ(viewport.Update({25, 80, 275, 0, 300, 80}).top, 275);
    const Window taller{25 + extra, 80, 275 - extra, 0, 300, 80};
    const Viewport::Plan plan = viewport.Update(taller);
    EXPECT_EQ(plan.top, 275);
    EXPECT_FALSE(plan.move_window) << "it cannot stand any lower";
    EXPECT_EQ(plan.screen_rows, 25);
    EXPECT_TRUE(plan.repaint);
    EXPECT_TRUE(WritesOnlyRows(plan, 275, 299));
    EXPECT_EQ(plan.park, (Viewport::Position{25, 21}));
    viewport.Present(Cleared(), 25, 62);  // the prompt
    EXPECT_TRUE(WritesOnlyRows(viewport.Update(taller), 275, 299));

    const Viewport::Plan back = viewport.Update({25, 80, 275 - extra, 0, 300, 80});
    EXPECT_TRUE(back.move_window);
    EXPECT_EQ(back.window_top, 275);
    EXPECT_TRUE(WritesOnlyRows(back, 275, 299));
    const Viewport::Plan end = viewport.End({25, 80, 275, 0, 300, 80}, 25, 62);
    EXPECT_TRUE(WritesOnlyRows(end, 275, 299));
    EXPECT_EQ(end.end, (Viewport::Position{25, 62})) << "the next prompt comes below the screen";
  }
}

// A buffer shrunk under the screen on rows 200-224 holds only rows 200-209 of it: the screen
// has ten rows there, as in a small window, never moves onto history, and shows all of itself
// again when the buffer grows back.
TEST_F(BufferViewportTest, ABufferShrunkUnderTheScreenClipsIt) {
  const Window shrunk{20, 80, 190, 0, 210, 80};  // the console keeps the window inside
  const Viewport::Plan plan = viewport_.Update(shrunk);
  EXPECT_EQ(plan.top, 200);
  EXPECT_FALSE(plan.move_window);
  EXPECT_EQ(plan.screen_rows, 9);
  EXPECT_EQ(plan.hint_row, 10);
  EXPECT_EQ(Utf8(plan.hint).substr(0, 42), "Terminal is 80\u00D710: Kestrelon needs 80\u00D725");
  EXPECT_TRUE(WritesOnlyRows(plan, 200, 209));
  EXPECT_EQ(plan.park, (Viewport::Position{10, 21})) << "the cursor inside the buffer";
  EXPECT_TRUE(WritesOnlyRows(viewport_.Update(shrunk), 200, 209));

  const Viewport::Plan grown = viewport_.Update({25, 80, 190, 0, 300, 80});
  EXPECT_TRUE(grown.move_window) << "the user did not move it";
  EXPECT_EQ(grown.window_top, 200);
  EXPECT_EQ(grown.top, 200);
  EXPECT_EQ(grown.screen_rows, 25);
  EXPECT_TRUE(grown.repaint);
  EXPECT_TRUE(WritesOnlyRows(grown, 200, 224));

  viewport_.Update(shrunk);
  const Viewport::Plan end = viewport_.End(shrunk, 25, 21);
  EXPECT_TRUE(WritesOnlyRows(end, 200, 209));
  EXPECT_EQ(end.end, (Viewport::Position{10, 21})) << "on the last row the buffer holds";
}

// The screen moves the window only while the user has not moved it since the screen last did:
// a window scrolled right at the same time as the buffer widened, or scrolled away and then
// resized, stays where the user put it; put back on the screen, it follows again.
TEST_F(BufferViewportTest, TheWindowFollowsOnlyWhileTheUserLeavesItThere) {
  const Viewport::Plan right = viewport_.Update({25, 80, 200, 40, 300, 120});
  EXPECT_FALSE(right.move_window) << "scrolled right as the buffer widened";
  EXPECT_EQ(right.left, 0);
  EXPECT_FALSE(viewport_.Update({24, 80, 200, 40, 300, 120}).move_window);
  EXPECT_FALSE(viewport_.Update({24, 80, 200, 0, 300, 120}).move_window);
  // Back on the screen, the window follows again: the buffer narrowed under it, then widened.
  EXPECT_FALSE(viewport_.Update({24, 80, 200, 0, 300, 80}).move_window);

  const Viewport::Plan away = viewport_.Update({24, 80, 195, 0, 300, 80});
  EXPECT_FALSE(away.move_window);
  const Viewport::Plan taller = viewport_.Update({30, 80, 195, 0, 300, 80});
  EXPECT_FALSE(taller.move_window) << "the user put it on row 195";
  EXPECT_EQ(taller.top, 200);
  EXPECT_TRUE(WritesOnlyRows(taller, 200, 224)) << "not at the area's top: no rows taken";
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
