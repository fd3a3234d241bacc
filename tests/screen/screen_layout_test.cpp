/*
 * Draws the program's screens step by step through ScreenLayout and compares the console's cells
 * with golden files, or with row texts and attributes where a detail matters. ShowStartScreen and
 * ShowMeasured replay the earlier steps in order, because later panels are drawn over what is
 * already there. The layout is built on the fixture's own window, progress and speed_mhz, which
 * the tests set or read directly. A second fixture gives the console a renderer as its sink and
 * checks the golden screens in a terminal emulator.
 */
#include "screen/screen_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "screen/console.h"
#include "screen/opening_window.h"
#include "screen/terminal_renderer.h"
#include "support/golden_screen.h"
#include "support/poll_probe.h"
#include "support/test_host.h"
#include "support/vterm_screen.h"

namespace kestrelon::screen {
namespace {

using testing::AttributeOf;
using testing::GoldenScreen;
using testing::LoadGoldenScreen;
using testing::PollProbe;
using testing::ProcessExited;
using testing::RowText;
using testing::SameScreen;

const std::string kGoldenDir = std::string(KESTRELON_SOURCE_DIR) + "/tests/screen/golden/";

const std::uint8_t kOnRed = AttributeOf(15, 4);
const std::uint8_t kOnBlack = AttributeOf(15, 0);

// Appends whole strings because the block and line glyphs take several bytes in UTF-8. A count of
// 0 gives an empty string, which the empty and the full progress bar need.
std::string Repeat(int count, const char* glyph) {
  std::string out;
  for (int i = 0; i < count; ++i) out += glyph;
  return out;
}

// Keeps the renderer's bytes for the terminal emulator.
class ByteOutput final : public host::TerminalOutput {
 public:
  void Write(std::string_view bytes) override { bytes_ += bytes; }
  Size GetSize() const override { return {}; }
  bool IsTerminal() const override { return true; }
  void AddRestoreSequence(std::string_view) override {}
  void SetResizeHandler(std::function<void()>) override {}

  // Leaves the buffer empty, so no byte reaches the emulator twice.
  std::string Take() { return std::exchange(bytes_, {}); }

 private:
  std::string bytes_;
};

// The console's output goes through the renderer to a terminal emulator as well.
struct Terminal {
  ByteOutput output;
  TerminalRenderer renderer{output};
  testing::VtermScreen emulator;

  ::testing::AssertionResult Shows(const CellGrid& cells) {
    // Feeds just the bytes written since the last call; the emulator still holds the picture from
    // before.
    emulator.Feed(output.Take());
    return emulator.ShowsCells(cells);
  }
};

class ScreenLayoutTest : public ::testing::Test {
 protected:
  explicit ScreenLayoutTest(ScreenSink* sink = nullptr) : console(th.host, sink) {}

  // The driver's order up to the wait panel.
  void ShowStartScreen() {
    console.SetColors(15, 1);
    console.ClearScreen();
    layout.ShowTitle();
    window.window_width = 40;
    window.window_height = 3;
    window.window_background = 4;
    opening.DrawOpeningWindow();
    layout.ShowWaitPanel();
  }

  void ShowMeasured() {
    ShowStartScreen();
    for (int i = 0; i < 3; ++i) layout.ShowProgress();
    layout.ShowComplete();
  }

  std::uint8_t AttributeAt(int row, int column) const {
    return console.cells()[row - 1][column - 1].attribute;
  }

  testing::TestHost th;
  Console console;
  WindowState window;
  ProgressState progress;
  // Tests change this after the layout is built and expect ShowSpeed to print the new value, so
  // the layout has to refer to this variable.
  float speed_mhz = 0;
  OpeningWindow opening{th.host, console, window};
  ScreenLayout layout{th.host, console, opening, window, progress, speed_mhz};
};

TEST_F(ScreenLayoutTest, StartScreenMatchesGolden) {
  const GoldenScreen golden = LoadGoldenScreen(kGoldenDir + "start_screen.txt");
  ShowStartScreen();
  EXPECT_TRUE(SameScreen(golden.cells, console.cells(), golden.keys));
  EXPECT_EQ(console.current_attribute(), kOnRed);
}

TEST_F(ScreenLayoutTest, FinalTwelveMegahertzScreenMatchesGolden) {
  const GoldenScreen golden = LoadGoldenScreen(kGoldenDir + "final_12mhz.txt");
  ShowMeasured();
  layout.ShowAssigning();
  speed_mhz = 12;
  layout.ShowSpeed();
  layout.ShowPrompt();
  EXPECT_TRUE(SameScreen(golden.cells, console.cells(), golden.keys));
  EXPECT_EQ(console.cursor_row(), 25);
  EXPECT_EQ(console.cursor_column(), 62);
}

TEST_F(ScreenLayoutTest, TooFastFinalScreenDiffersOnlyInTheMessageRow) {
  GoldenScreen golden = LoadGoldenScreen(kGoldenDir + "final_12mhz.txt");
  // The new text takes 27 characters and so covers all 26 of the 12 MHz message. ShowAssigning is
  // not called on this path, so a match also needs the black window to hide the cyan one
  // completely.
  testing::PutText(golden.cells, 13, 27, "Speed is Greater than 32MHz", kOnBlack);
  ShowMeasured();
  layout.ShowTooFast();
  layout.ShowPrompt();
  EXPECT_TRUE(SameScreen(golden.cells, console.cells(), golden.keys));
}

TEST_F(ScreenLayoutTest, ProgressStepsFillTheBarAndCountThePercentage) {
  struct Step {
    const char* done;  // row 11, columns 37 to 47
    int filled;        // full blocks from column 20; light shade after them up to column 60
    float bar_offset;
    float percent;
  };
  // A column is filled as soon as the offset reaches into it: 13.67 gives 14 blocks, 27.33 gives
  // 28, and the last offset, just short of 41, fills all 41. Offsets are compared exactly, so a
  // change in the float arithmetic shows here.
  const Step steps[] = {
      {"Done % 1   ", 0, 0, 0},
      {"Done %  33 ", 14, 13.666666030883789f, 33},
      {"Done %  66 ", 28, 27.333332061767578f, 66},
      {"Done %  99 ", 41, 40.999996185302734f, 99},
  };
  ShowStartScreen();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(::testing::Message() << "after sample " << i);
    if (i > 0) {
      layout.ShowProgress();
      EXPECT_EQ(console.cursor_row(), 12);
      EXPECT_EQ(console.cursor_column(), 1);
    }
    EXPECT_EQ(RowText(console.cells(), 11, 37, 47), steps[i].done);
    EXPECT_EQ(RowText(console.cells(), 15, 19, 61),
              " " + Repeat(steps[i].filled, "█") + Repeat(41 - steps[i].filled, "░") + " ");
    EXPECT_EQ(progress.bar_offset, steps[i].bar_offset);
    EXPECT_EQ(progress.progress_percent, steps[i].percent);
    // Columns 16 to 63 are the inside of the window, whose frame stands in 15 and 64.
    for (int column = 16; column <= 63; ++column) {
      EXPECT_EQ(AttributeAt(11, column), kOnRed) << "row 11 column " << column;
      EXPECT_EQ(AttributeAt(15, column), kOnRed) << "row 15 column " << column;
    }
  }
  layout.ShowComplete();
  EXPECT_EQ(RowText(console.cells(), 11, 37, 47), "Done % 100 ");
}

TEST_F(ScreenLayoutTest, CyanWindowLeavesTheEndsOfTheWaitText) {
  ShowMeasured();
  layout.ShowAssigning();
  // The wait text runs from column 23 to 54. The cyan frame's top edge takes 27 to 52, two corners
  // and 24 edge glyphs, leaving four letters on the left and two on the right.
  EXPECT_EQ(RowText(console.cells(), 8, 23, 26), "Plea");
  EXPECT_EQ(RowText(console.cells(), 8, 27, 52), "╔" + Repeat(24, "═") + "╗");
  EXPECT_EQ(RowText(console.cells(), 8, 53, 54), "ed");
  EXPECT_EQ(RowText(console.cells(), 13, 28, 51), "  Assigning The Speed   ");
  for (int column = 30; column <= 48; ++column) {
    EXPECT_EQ(AttributeAt(13, column), AttributeOf(4, 3)) << "column " << column;
  }
  EXPECT_EQ(AttributeAt(13, 29), AttributeOf(15, 3));
  EXPECT_EQ(AttributeAt(13, 49), AttributeOf(15, 3));
}

TEST_F(ScreenLayoutTest, SpeedFigureSitsBetweenItsTexts) {
  struct Case {
    float speed;
    const char* text;  // from column 27
  };
  for (const Case c :
       {Case{0, "The Speed is About  0 MHz"}, Case{9, "The Speed is About  9 MHz"},
        Case{12, "The Speed is About  12 MHz"}, Case{32, "The Speed is About  32 MHz"}}) {
    SCOPED_TRACE(c.text);
    ShowMeasured();
    layout.ShowAssigning();
    speed_mhz = c.speed;
    layout.ShowSpeed();
    // For speed 9 the text has 25 characters, so last is 27 + 25 - 1 = 51 and columns 52 to 54
    // must be blank. That includes column 52, where the cyan frame had its right edge.
    const int last = 27 + static_cast<int>(std::string(c.text).size()) - 1;
    EXPECT_EQ(RowText(console.cells(), 13, 27, last), c.text);
    EXPECT_EQ(RowText(console.cells(), 13, last + 1, 54), Repeat(54 - last, " "));
    for (int column = 25; column <= 54; ++column) {
      EXPECT_EQ(AttributeAt(13, column), kOnBlack) << "column " << column;
    }
    EXPECT_EQ(console.cursor_row(), 14);
    EXPECT_EQ(console.cursor_column(), 1);
  }
}

TEST_F(ScreenLayoutTest, PromptDoesNotScroll) {
  ShowMeasured();
  layout.ShowTooFast();
  const CellGrid before = console.cells();
  layout.ShowPrompt();
  // Row 25 is the last one, so a line end after the prompt would move every row up by one.
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(console.cells()[row - 1], before[row - 1]) << "row " << row;
  }
  EXPECT_EQ(RowText(console.cells(), 25, 20, 61), "Press R To Repeat Or Any Other Key To Exit");
  // 250 is 128 + 7 * 16 + 10: blinking, background 7, foreground 10.
  EXPECT_EQ(AttributeAt(25, 20), 250);
}

TEST_F(ScreenLayoutTest, ErrorWordGoesWhereTheCursorStands) {
  ShowStartScreen();
  layout.ShowProgress();
  layout.ShowError();
  // ShowProgress left the cursor at row 12, column 1. The word colours columns 1 to 5, and column
  // 6 keeps the cleared screen's attribute.
  EXPECT_EQ(RowText(console.cells(), 12, 1, 6), "ERROR ");
  EXPECT_EQ(AttributeAt(12, 1), kOnRed);
  EXPECT_EQ(AttributeAt(12, 6), AttributeOf(15, 1));
  EXPECT_EQ(console.cursor_row(), 13);
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST_F(ScreenLayoutTest, BreakKeyMidPanelKeepsWhatWasDrawn) {
  console.SetColors(15, 1);
  console.ClearScreen();
  const CellGrid blue = console.cells();
  // Polls before SetColors, MoveCursor and WriteLine of the banner; the fourth comes before
  // the hint's colours.
  PollProbe probe(th.host, [&](int poll) {
    if (poll == 4) th.host.EndProgram();
  });
  EXPECT_THROW(layout.ShowTitle(), ProcessExited);
  EXPECT_EQ(RowText(console.cells(), 1, 20, 32), "Kestrelon 3.0");
  EXPECT_EQ(AttributeAt(1, 20), kOnRed);
  EXPECT_EQ(console.cells()[2], blue[2]);
  EXPECT_EQ(console.current_attribute(), kOnRed);
}

// The terminal is a base so that it outlives the console drawing into it.
class ScreenLayoutOnTerminalTest : private Terminal, public ScreenLayoutTest {
 protected:
  // Terminal is the first base, so renderer is already built when its address is passed on.
  ScreenLayoutOnTerminalTest() : ScreenLayoutTest(&renderer) {}
  Terminal& terminal() { return *this; }
};

TEST_F(ScreenLayoutOnTerminalTest, TerminalShowsTheGoldenScreens) {
  const GoldenScreen start = LoadGoldenScreen(kGoldenDir + "start_screen.txt");
  const GoldenScreen final = LoadGoldenScreen(kGoldenDir + "final_12mhz.txt");
  ShowStartScreen();
  EXPECT_TRUE(terminal().Shows(start.cells));
  // ShowMeasured would draw the start screen again, so its remaining steps are written out.
  layout.ShowProgress();
  layout.ShowProgress();
  layout.ShowProgress();
  layout.ShowComplete();
  layout.ShowAssigning();
  speed_mhz = 12;
  layout.ShowSpeed();
  layout.ShowPrompt();
  EXPECT_TRUE(terminal().Shows(final.cells));
}

}  // namespace
}  // namespace kestrelon::screen
