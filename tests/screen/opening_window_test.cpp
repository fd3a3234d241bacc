/*
 * Runs the window opening on a console without a sink and compares its cells with grids painted
 * here from the expected geometry. The fixture starts on a cleared 15-on-1 screen and keeps a copy
 * as blue, on which DrawBox and Fill paint what should appear. A PollProbe callback looks at the
 * console during the call, either to record snapshots, from which the two pauses are found, or to
 * end the program part way. Boxes hold 1-based, inclusive rows and columns, while the cell grid is
 * indexed from 0.
 */
#include "screen/opening_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/console.h"
#include "support/golden_screen.h"
#include "support/poll_probe.h"
#include "support/test_host.h"

namespace kestrelon::screen {
namespace {

using testing::AttributeOf;
using testing::PollProbe;
using testing::ProcessExited;
using testing::SameScreen;

const std::map<char, std::uint8_t> kKeys = {{'.', AttributeOf(15, 1)},
                                            {'r', AttributeOf(15, 4)},
                                            {'c', AttributeOf(15, 3)},
                                            {'b', AttributeOf(15, 0)},
                                            {'k', AttributeOf(0, 1)}};

struct Box {
  int top, bottom, left, right;
};

struct Lines {
  int top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
// The values follow the member order of Lines: 201 is the top left corner, 205 the horizontal
// edge, 188 the bottom right corner.
constexpr Lines kDouble{201, 205, 187, 186, 200, 188};
constexpr Lines kSingle{218, 196, 191, 179, 192, 217};

void DrawBox(CellGrid& cells, const Box& box, const Lines& lines, std::uint8_t attribute) {
  for (int row = box.top; row <= box.bottom; ++row) {
    for (int column = box.left; column <= box.right; ++column) {
      const bool top = row == box.top, bottom = row == box.bottom;
      const bool left = column == box.left, right = column == box.right;
      int code = 32;
      // The top and bottom rows are settled first, so a corner wins over the vertical edge. Inner
      // cells stay at 32, a blank in the box's attribute, which hides an earlier, smaller frame.
      if (top || bottom) {
        code = left    ? (top ? lines.top_left : lines.bottom_left)
               : right ? (top ? lines.top_right : lines.bottom_right)
                       : lines.horizontal;
      } else if (left || right) {
        code = lines.vertical;
      }
      cells[row - 1][column - 1] = Cell{static_cast<std::uint8_t>(code), attribute};
    }
  }
}

void Fill(CellGrid& cells, const Box& box, Cell cell) {
  for (int row = box.top; row <= box.bottom; ++row) {
    for (int column = box.left; column <= box.right; ++column) cells[row - 1][column - 1] = cell;
  }
}

// The window parameter sets in use, with the geometry they must give.
struct WindowCase {
  float w, h, b;
  float left;
  Box frame1, frame2, frame3;
  Box right_shadow, bottom_shadow;
};
// In the first set the left column is 35 - 40 / 2 = 15; frame1 ends at column 15 + 40 + 4 = 59 and
// frame3 at 15 + 40 + 9 = 64. Frame1 spans rows 12 - 3 = 9 to 16 + 3 = 19. The other sets fit the
// same sums.
const WindowCase kWindows[] = {
    {40,
     3,
     4,
     15,
     {9, 19, 15, 59},
     {8, 20, 15, 62},
     {6, 21, 15, 64},
     {8, 22, 65, 66},
     {22, 22, 16, 65}},
    {16,
     1,
     3,
     27,
     {11, 17, 27, 47},
     {10, 18, 27, 50},
     {8, 19, 27, 52},
     {10, 20, 53, 54},
     {20, 20, 28, 53}},
    {22,
     1,
     0,
     24,
     {11, 17, 24, 50},
     {10, 18, 24, 53},
     {8, 19, 24, 55},
     {10, 20, 56, 57},
     {20, 20, 25, 56}},
};

void DrawFinished(CellGrid& cells, const WindowCase& window) {
  const auto colour = AttributeOf(15, static_cast<int>(window.b));
  // Drawing the last frame is enough: the three share their left column and frame3 reaches further
  // on the other sides. The shadows overlap in one cell, with the same content, so their order
  // does not matter.
  DrawBox(cells, window.frame3, kDouble, colour);
  const Cell shadow{219, AttributeOf(0, 1)};
  Fill(cells, window.right_shadow, shadow);
  Fill(cells, window.bottom_shadow, shadow);
}

// What the console shows at one poll.
struct Snapshot {
  CellGrid cells;
  int row, column;
  std::uint8_t attribute;
  float counter;

  bool SameDisplay(const Snapshot& other) const {
    // The counter is left out: it changes from pass to pass while the screen stands still, so
    // comparing it would break a pause into single polls.
    return cells == other.cells && row == other.row && column == other.column &&
           attribute == other.attribute;
  }
};

class OpeningWindowTest : public ::testing::Test {
 protected:
  OpeningWindowTest() {
    console.SetColors(15, 1);
    console.ClearScreen();
    blue = console.cells();
  }

  void Set(const WindowCase& c) {
    window.window_width = c.w;
    window.window_height = c.h;
    window.window_background = c.b;
  }

  Snapshot Take() const {
    return {console.cells(), console.cursor_row(), console.cursor_column(),
            console.current_attribute(), opening.loop_counter()};
  }

  testing::TestHost th;
  Console console{th.host, nullptr};
  WindowState window;
  OpeningWindow opening{th.host, console, window};
  CellGrid blue{};
};

TEST_F(OpeningWindowTest, DrawsEachParameterSetWithTwoCountedPauses) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w << " H=" << c.h << " B=" << c.b);
    console.SetColors(15, 1);
    console.ClearScreen();
    Set(c);
    std::vector<Snapshot> trace;
    {
      PollProbe probe(th.host, [&](int) { trace.push_back(Take()); });
      opening.DrawOpeningWindow();
    }

    CellGrid expected = blue;
    DrawFinished(expected, c);
    EXPECT_TRUE(SameScreen(expected, console.cells(), kKeys));
    EXPECT_EQ(window.window_left, c.left);
    EXPECT_EQ(window.window_width, c.w);
    EXPECT_EQ(window.window_height, c.h);
    EXPECT_EQ(window.window_background, c.b);
    EXPECT_EQ(console.cursor_row(), 20 + static_cast<int>(c.h));
    EXPECT_EQ(console.cursor_column(), 1);
    EXPECT_EQ(console.current_foreground(), 15);
    EXPECT_EQ(console.current_background(), 3);

    // A pause is the only place where the display stands still for more than two polls: its
    // 200 passes, then the polls before the colour change and the cursor move that follow.
    std::vector<std::pair<std::size_t, std::size_t>> still;  // [first, last] poll indexes
    // Splits the trace into runs of equal display, from poll i to poll j, and keeps those longer
    // than two. A pause seen at polls 10 to 211 would be stored as {10, 211}.
    for (std::size_t i = 0; i < trace.size();) {
      std::size_t j = i;
      while (j + 1 < trace.size() && trace[j + 1].SameDisplay(trace[i])) ++j;
      if (j - i + 1 > 2) still.emplace_back(i, j);
      i = j + 1;
    }
    ASSERT_EQ(still.size(), 2u);
    const Box* const frames[] = {&c.frame1, &c.frame2};
    const Lines* const lines[] = {&kDouble, &kSingle};
    for (int pause = 0; pause < 2; ++pause) {
      SCOPED_TRACE(::testing::Message() << "pause " << pause + 1);
      std::vector<float> counters;
      for (std::size_t i = still[pause].first; i <= still[pause].second; ++i) {
        counters.push_back(trace[i].counter);
      }
      std::vector<float> want;
      // 202 values in all: 1 to 200 during the passes, then 201 at both polls that follow the
      // finished loop.
      for (int n = 1; n <= 200; ++n) want.push_back(static_cast<float>(n));
      want.push_back(201);
      want.push_back(201);
      EXPECT_EQ(counters, want);

      // Each frame alone: the earlier one is wholly covered.
      CellGrid frame_only = blue;
      DrawBox(frame_only, *frames[pause], *lines[pause], AttributeOf(15, static_cast<int>(c.b)));
      EXPECT_TRUE(SameScreen(frame_only, trace[still[pause].first].cells, kKeys));
    }
  }
}

TEST_F(OpeningWindowTest, SmallerWindowsOverTheLargeOneChangeOnlyTheirOwnCells) {
  for (const WindowCase& small : {kWindows[1], kWindows[2]}) {
    SCOPED_TRACE(::testing::Message() << "W=" << small.w);
    console.SetColors(15, 1);
    console.ClearScreen();
    Set(kWindows[0]);
    opening.DrawOpeningWindow();
    const CellGrid large = console.cells();
    Set(small);
    opening.DrawOpeningWindow();

    CellGrid expected = large;
    DrawFinished(expected, small);
    EXPECT_TRUE(SameScreen(expected, console.cells(), kKeys));
    // Row 8 is the top edge of both small windows; their shadows start at row 10, so column 56
    // still shows the large window here. Column 26 is skipped for the third set, which covers 24
    // to 55, but checked for the second, which starts at 27.
    for (const int column : {15, 20, 26, 56, 60, 64, 65, 66}) {
      if (static_cast<float>(column) >= small.left && column <= small.frame3.right) continue;
      EXPECT_EQ(console.cells()[7][column - 1], large[7][column - 1]) << "row 8 column " << column;
    }
  }
}

TEST_F(OpeningWindowTest, LeftColumnRoundsHalvesToEven) {
  struct Case {
    float w;
    float left;
    int column;
  };
  // 35 - 41 / 2 = 14.5 and 35 - 39 / 2 = 15.5. Both are needed: rounding halves up would move the
  // first to column 15, cutting off the fraction would move the second there.
  for (const Case c : {Case{41, 14.5f, 14}, Case{39, 15.5f, 16}}) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w);
    console.SetColors(15, 1);
    console.ClearScreen();
    window.window_width = c.w;
    window.window_height = 1;
    window.window_background = 0;
    opening.DrawOpeningWindow();
    EXPECT_EQ(window.window_left, c.left);
    EXPECT_EQ(console.cells()[7][c.column - 1].code, 201);
    EXPECT_EQ(console.cells()[7][c.column - 2], blue[7][c.column - 2]);
  }
}

TEST_F(OpeningWindowTest, BreakKeyPendingBeforeTheCallStopsItBeforeAnyOutput) {
  int handled = 0;
  th.host.ArmBreakKey([&] {
    ++handled;
    th.host.EndProgram();
  });
  // The key is pending before the call, so the handler must run once inside it, with the cells and
  // colours still as the fixture set them.
  th.host.OnKeyPress(PollProbe::kCtrlC);
  Set(kWindows[0]);
  EXPECT_THROW(opening.DrawOpeningWindow(), ProcessExited);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(SameScreen(blue, console.cells(), kKeys));
  EXPECT_EQ(console.current_attribute(), AttributeOf(15, 1));
}

TEST_F(OpeningWindowTest, BreakKeyDuringTheFirstPauseLeavesTheFirstFrame) {
  Set(kWindows[0]);
  CellGrid at_stop{};
  int stopped_at = 0;
  PollProbe probe(th.host, [&](int poll) {
    // The poll number and cells are saved before EndProgram, which does not return here;
    // afterwards they show that no further poll came and nothing more was drawn.
    if (opening.loop_counter() == 100) {
      stopped_at = poll;
      at_stop = console.cells();
      th.host.EndProgram();
    }
  });
  EXPECT_THROW(opening.DrawOpeningWindow(), ProcessExited);
  EXPECT_EQ(probe.polls(), stopped_at);
  CellGrid frame1 = blue;
  DrawBox(frame1, kWindows[0].frame1, kDouble, AttributeOf(15, 4));
  EXPECT_TRUE(SameScreen(frame1, console.cells(), kKeys));
  EXPECT_EQ(at_stop, console.cells());
}

}  // namespace
}  // namespace kestrelon::screen
