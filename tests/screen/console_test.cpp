/*
 * Drives text, number, cursor and colour output through a Console and compares the cells, cursor
 * and attribute with expectations built by hand. An operation that changes the screen updates the
 * console's grid and then hands it to the ScreenSink once, which the recording sink counts. A
 * refused call reports through the host's message output and ends in ProcessExited. Rows and
 * columns are one-based in calls but zero-based in the grid, and cursor column 81 means a full row
 * whose line end is still pending.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/golden_screen.h"
#include "support/screen_text.h"
#include "support/test_host.h"

namespace kestrelon::screen {
namespace {

using testing::AttributeOf;
using testing::ProcessExited;
using testing::PutText;
using testing::SameScreen;

constexpr std::uint8_t kMarkerAttribute = 7;
// The attribute in force after MarkScreen, so cells that a case writes, or that a scroll blanks,
// can be told from the marked ones.
const std::uint8_t kWriteAttribute = AttributeOf(14, 1);
const std::map<char, std::uint8_t> kKeys = {{'.', kMarkerAttribute}, {'w', kWriteAttribute}};

// Counts what the console hands to the display.
class RecordingSink final : public ScreenSink {
 public:
  void Present(const CellGrid& cells, int cursor_row, int cursor_column) override {
    ++presents;
    last = cells;
    row = cursor_row;
    column = cursor_column;
  }
  void Finish(int cursor_row, int cursor_column) override {
    ++finishes;
    // Shares row and column with Present, so these two hold the position from whichever call came
    // last.
    row = cursor_row;
    column = cursor_column;
  }
  bool IsTerminal() const override { return terminal; }

  int presents = 0;
  int finishes = 0;
  CellGrid last{};
  int row = 0;
  int column = 0;
  bool terminal = false;
};

// Collects the default reaction's message instead of showing it.
class RecordingMessages final : public host::MessageOutput {
 public:
  void StartLine() override {}
  void Write(std::string_view text) override { text_ += text; }
  void EndLine() override {}
  bool IsTerminal() const override { return false; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Row r starts as 80 copies of the r-th letter, so every scrolled row shows where it came from.
CellGrid MarkedScreen() {
  CellGrid cells{};
  for (int row = 1; row <= kRows; ++row) {
    // Row 1 is filled with A and row 25 with Y.
    PutText(cells, row, 1, std::string(kColumns, static_cast<char>('A' + row - 1)),
            kMarkerAttribute);
  }
  return cells;
}

// Models the expected scroll: rows 1 to 23 take the row below, row 24 becomes blank in the writing
// colours and row 25 stays. On a marked screen row 1 then shows B, and row 25 still shows Y.
void Scroll(CellGrid& cells) {
  // Has to run upwards from row 0, so that each row is copied before it is overwritten.
  for (int row = 0; row < 23; ++row) cells[row] = cells[row + 1];
  cells[23].fill(Cell{32, kWriteAttribute});
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Draws the marked screen through the console, then sets the writing colours.
  void MarkScreen() {
    // Needs attribute 7 in force on entry, since the marks are compared with kMarkerAttribute.
    // Writing 80 characters leaves the line end pending and the next MoveCursor drops it, so rows
    // 24 and 25 are filled without a scroll.
    for (int row = 1; row <= kRows; ++row) {
      console.MoveCursor(row, 1);
      console.WriteText(std::string(kColumns, static_cast<char>('A' + row - 1)));
    }
    console.SetColors(14, 1);
  }

  testing::TestHost test_host;
  RecordingSink sink;
  // Declared after the host and the sink it is given, so both are built before it and destroyed
  // after it.
  Console console{test_host.host, &sink};
};

TEST_F(ConsoleTest, StartsWithTheDefaultState) {
  EXPECT_EQ(console.current_foreground(), 7);
  EXPECT_EQ(console.current_background(), 0);
  EXPECT_EQ(console.current_attribute(), 7);
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_column(), 1);
  CellGrid blank{};
  for (auto& row : blank) row.fill(Cell{32, 7});
  EXPECT_TRUE(SameScreen(blank, console.cells(), kKeys));
}

// Each step of the expected effect, applied in order to the marked screen.
struct Expect {
  int row = 0;  // 0: a scroll of rows 1 to 24
  int column = 0;
  std::string text;
};

struct WriteCase {
  const char* name;
  int row, column;
  std::function<void(Console&)> operation;
  std::vector<Expect> effect;
  int cursor_row, cursor_column;
};

// No screen row has number 0, so a default Expect can stand for a scroll step.
const Expect kScroll{};

// A text fits if its start column plus its length minus 1 is at most 80: "abc" at 78 ends on 80,
// while "abcd" would reach 81 and starts on the next row. At column 1 a longer text just wraps. A
// line end on row 24 or 25 scrolls and leaves the cursor on row 24. A number carries a trailing
// blank, and a leading one if positive, so "-2.5 " takes five columns and fits at 76 but not at
// 77.
const WriteCase kWriteCases[] = {
    {"fills the row up to column 80",
     5,
     78,
     [](Console& c) { c.WriteText("abc"); },
     {{5, 78, "abc"}},
     5,
     81},
    {"moves to the next row only when a further character follows",
     5,
     78,
     [](Console& c) {
       c.WriteText("abc");
       // The pending line end is carried out here, before the d is stored at row 6, column 1.
       c.WriteText("d");
     },
     {{5, 78, "abc"}, {6, 1, "d"}},
     6,
     2},
    {"ends a full row with one line end",
     5,
     78,
     [](Console& c) { c.WriteLine("abc"); },
     {{5, 78, "abc"}},
     6,
     1},
    {"puts a line end before a text that does not fit",
     5,
     78,
     [](Console& c) { c.WriteText("abcd"); },
     {{6, 1, "abcd"}},
     6,
     5},
    {"fits two characters at column 79",
     5,
     79,
     [](Console& c) { c.WriteText("ab"); },
     {{5, 79, "ab"}},
     5,
     81},
    {"wraps a long text from column 1 without a line end first",
     1,
     1,
     [](Console& c) { c.WriteText(std::string(81, 'x')); },
     {{1, 1, std::string(80, 'x')}, {2, 1, "x"}},
     2,
     2},
    {"empty text changes nothing in the full-row state",
     5,
     78,
     [](Console& c) {
       c.WriteText("abc");
       // Must leave the line end pending; carrying it out would put the cursor on row 6.
       c.WriteText("");
     },
     {{5, 78, "abc"}},
     5,
     81},
    {"empty line is a line end alone", 7, 10, [](Console& c) { c.WriteLine(""); }, {}, 8, 1},
    {"MoveCursor ends the full-row state",
     5,
     78,
     [](Console& c) {
       c.WriteText("abc");
       // Drops the pending line end, so the z lands on row 5 and not one row further down.
       c.MoveCursor(5, 1);
       c.WriteText("z");
     },
     {{5, 78, "abc"}, {5, 1, "z"}},
     5,
     2},
    {"line end on row 23 does not scroll",
     23,
     1,
     [](Console& c) { c.WriteLine("x"); },
     {{23, 1, "x"}},
     24,
     1},
    {"line end on row 24 scrolls rows 1 to 24",
     24,
     1,
     [](Console& c) { c.WriteLine("x"); },
     {{24, 1, "x"}, kScroll},
     24,
     1},
    {"line end on row 25 scrolls the rows above it",
     25,
     1,
     [](Console& c) { c.WriteLine("x"); },
     {{25, 1, "x"}, kScroll},
     24,
     1},
    {"text that does not fit on row 25 continues on row 24",
     25,
     78,
     [](Console& c) { c.WriteText("abcd"); },
     {kScroll, {24, 1, "abcd"}},
     24,
     5},
    {"row 25 full, a further character scrolls",
     25,
     79,
     [](Console& c) {
       c.WriteText("ab");
       // The pending line end comes first: rows 1 to 24 move up, row 25 keeps its ab, and the c
       // goes to the emptied row 24.
       c.WriteText("c");
     },
     {{25, 79, "ab"}, kScroll, {24, 1, "c"}},
     24,
     2},
    {"number line", 11, 44, [](Console& c) { c.WriteNumberLine(33); }, {{11, 44, " 33 "}}, 12, 1},
    {"number counts its trailing blank in the fit test",
     3,
     77,
     [](Console& c) { c.WriteNumber(-2.5f); },
     {{4, 1, "-2.5 "}},
     4,
     6},
    {"number that just fits",
     3,
     76,
     [](Console& c) { c.WriteNumber(-2.5f); },
     {{3, 76, "-2.5 "}},
     3,
     81},
    {"long number on row 24",
     24,
     70,
     [](Console& c) { c.WriteNumber(12345678.0f); },
     {kScroll, {24, 1, " 1.234568E+07 "}},
     24,
     15},
};

TEST_F(ConsoleTest, WritesLineEndsAndScrolls) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    // One console serves the whole table, so each case repaints all 25 rows to remove what the
    // previous case wrote.
    MarkScreen();
    console.MoveCursor(c.row, c.column);
    c.operation(console);

    CellGrid expected = MarkedScreen();
    // The steps are replayed in order because a scroll also moves text written before it: an x put
    // on row 24 ends up on row 23.
    for (const Expect& step : c.effect) {
      if (step.row == 0) {
        Scroll(expected);
      } else {
        PutText(expected, step.row, step.column, step.text, kWriteAttribute);
      }
    }
    EXPECT_TRUE(SameScreen(expected, console.cells(), kKeys));
    EXPECT_EQ(console.cursor_row(), c.cursor_row);
    EXPECT_EQ(console.cursor_column(), c.cursor_column);
    // Brings attribute 7 back for the next MarkScreen, which would otherwise paint its marks in
    // the writing colours.
    console.SetColors(7, 0);
  }
}

TEST_F(ConsoleTest, ComputesTheAttribute) {
  struct ColorCase {
    int foreground, background, attribute;
  };
  // The attribute is the foreground modulo 16, plus 16 times the background modulo 8, plus 128 if
  // the foreground is 16 or more. For (9, 14) that is 9 + 6 * 16 = 105, and for (16, 8) only the
  // 128 remains. Backgrounds 15 and 7 therefore both give 250 with foreground 26.
  constexpr ColorCase kCases[] = {{15, 1, 31},   {26, 15, 250}, {26, 7, 250}, {0, 0, 0},
                                  {31, 15, 255}, {16, 8, 128},  {7, 0, 7},    {9, 14, 105}};
  for (const ColorCase& c : kCases) {
    console.SetColors(c.foreground, c.background);
    // The getters return the numbers as passed, so background 15 reads back as 15 even though the
    // attribute holds only 7 of it.
    EXPECT_EQ(console.current_foreground(), c.foreground);
    EXPECT_EQ(console.current_background(), c.background);
    EXPECT_EQ(console.current_attribute(), c.attribute) << c.foreground << ", " << c.background;
  }
}

TEST_F(ConsoleTest, SetColorsKeepsCellsAndClearScreenFillsEveryCell) {
  console.WriteText("ab");
  console.SetColors(15, 1);
  // Colours apply to later writes only, so the a written before SetColors keeps attribute 7.
  EXPECT_EQ(console.cells()[0][0], (Cell{'a', 7}));

  console.MoveCursor(12, 40);
  console.ClearScreen();
  for (const auto& row : console.cells()) {
    // ASSERT ends the test at the first wrong cell, where EXPECT could report up to 2000 of them.
    for (const Cell& cell : row) ASSERT_EQ(cell, (Cell{32, 31}));
  }
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST_F(ConsoleTest, StoresControlCodesAsCells) {
  // The explicit length is needed because the text contains a zero byte, where a view made from
  // the bare literal would end. The expected 255 also shows that a byte above 127 is stored as an
  // unsigned code.
  console.WriteText(std::string_view("\x01\x1f\x7f\x00\xff", 5));
  const auto& row = console.cells()[0];
  EXPECT_EQ(row[0].code, 1);
  EXPECT_EQ(row[1].code, 31);
  EXPECT_EQ(row[2].code, 127);
  EXPECT_EQ(row[3].code, 0);
  EXPECT_EQ(row[4].code, 255);
  EXPECT_EQ(console.cursor_column(), 6);
}

TEST_F(ConsoleTest, DrawsAFrameAsRowText) {
  console.SetColors(15, 4);
  console.MoveCursor(2, 3);
  console.WriteText("\xc9\xcd\xcd\xbb");
  console.MoveCursor(3, 3);
  console.WriteText("\xba\xdb\xb0\xba");
  console.MoveCursor(4, 3);
  console.WriteText("\xc8\xcd\xcd\xbc");
  const std::vector<std::string> glyphs = testing::GlyphRows(console.cells());
  const std::vector<std::string> colours =
      testing::AttributeRows(console.cells(), {{'.', 7}, {'r', AttributeOf(15, 4)}});
  // The 80 columns less the 2 before the frame and the 4 it occupies.
  const std::string padding(74, ' ');
  EXPECT_EQ(glyphs[1], "  ╔══╗" + padding);
  EXPECT_EQ(glyphs[2], "  ║█░║" + padding);
  EXPECT_EQ(glyphs[3], "  ╚══╝" + padding);
  EXPECT_EQ(colours[2], "..rrrr" + std::string(74, '.'));
  // Each cell takes two hex digits, so 12 characters cover six cells: two untouched ones at 07 and
  // four at 4 * 16 + 15 = 0x4F.
  EXPECT_EQ(testing::AttributeHexRows(console.cells())[2].substr(0, 12), "07074F4F4F4F");
}

TEST_F(ConsoleTest, RepeatsTheFirstCharacter) {
  EXPECT_EQ(console.RepeatChar(3, "xy"), "xxx");
  EXPECT_EQ(console.RepeatChar(0, "x"), "");
  // 32767 characters is the longest result allowed; the refused cases below start at 32768.
  EXPECT_EQ(console.RepeatChar(32767, "\xdb"), std::string(32767, '\xdb'));
}

struct RefusedCase {
  const char* name;
  std::function<void(Console&)> operation;
  const char* message;
};

// The cases fix the order of the checks in RepeatChar. An empty text is refused before the count
// is looked at, so with INT_MAX it is an illegal call and not a lack of string space, and with
// count 0 it is refused although the result would be empty.
const RefusedCase kRefusedCases[] = {
    {"foreground 32", [](Console& c) { c.SetColors(32, 0); }, "Illegal function call in SetColors"},
    {"background 16", [](Console& c) { c.SetColors(0, 16); }, "Illegal function call in SetColors"},
    {"foreground -1", [](Console& c) { c.SetColors(-1, 0); }, "Illegal function call in SetColors"},
    {"background -1", [](Console& c) { c.SetColors(0, -1); }, "Illegal function call in SetColors"},
    {"row 26", [](Console& c) { c.MoveCursor(26, 1); }, "Illegal function call in MoveCursor"},
    {"row 0", [](Console& c) { c.MoveCursor(0, 1); }, "Illegal function call in MoveCursor"},
    {"column 81", [](Console& c) { c.MoveCursor(1, 81); }, "Illegal function call in MoveCursor"},
    {"column 0", [](Console& c) { c.MoveCursor(1, 0); }, "Illegal function call in MoveCursor"},
    {"lowest row", [](Console& c) { c.MoveCursor(INT_MIN, 1); },
     "Illegal function call in MoveCursor"},
    {"negative count", [](Console& c) { c.RepeatChar(-1, "a"); },
     "Illegal function call in RepeatChar"},
    {"empty text", [](Console& c) { c.RepeatChar(3, ""); }, "Illegal function call in RepeatChar"},
    {"empty text, count 0", [](Console& c) { c.RepeatChar(0, ""); },
     "Illegal function call in RepeatChar"},
    {"empty text, huge count", [](Console& c) { c.RepeatChar(INT_MAX, ""); },
     "Illegal function call in RepeatChar"},
    {"one beyond the text memory", [](Console& c) { c.RepeatChar(32768, "a"); },
     "Out of string space in RepeatChar"},
    {"count that cannot be held", [](Console& c) { c.RepeatChar(INT_MAX, "a"); },
     "Out of string space in RepeatChar"},
};

TEST(ConsoleRefusalTest, ReportsAndChangesNothing) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.name);
    // A refusal ends in ProcessExited, so each case gets its own host, sink and console and
    // inherits nothing from the one before.
    testing::TestHost test_host;
    RecordingMessages messages;
    // The message goes to the recorder and not to the console, where writing it would itself
    // change the cells and the cursor compared below.
    test_host.host.SetMessageOutput(&messages);
    RecordingSink sink;
    Console console(test_host.host, &sink);
    // Colours and cursor are moved away from their start values, so that a refusal that reset them
    // would be noticed too.
    console.SetColors(26, 3);
    console.MoveCursor(7, 9);
    console.WriteText("ab");
    const CellGrid before = console.cells();
    const int presents = sink.presents;

    EXPECT_THROW(c.operation(console), ProcessExited);

    EXPECT_EQ(messages.text(), c.message);
    EXPECT_EQ(console.cells(), before);
    EXPECT_EQ(console.cursor_row(), 7);
    // Column 9 plus the two characters of ab.
    EXPECT_EQ(console.cursor_column(), 11);
    EXPECT_EQ(console.current_foreground(), 26);
    EXPECT_EQ(console.current_background(), 3);
    EXPECT_EQ(console.current_attribute(), AttributeOf(26, 3));
    EXPECT_EQ(sink.presents, presents);
  }
}

TEST_F(ConsoleTest, PresentsOncePerOperationThatChangesTheScreen) {
  struct PresentCase {
    const char* name;
    std::function<void(Console&)> operation;
    int presents;
  };
  // The cases share one console and run in this order, so only the difference in presents is
  // compared. The 200 characters spread over several rows and still count once, and MoveCursor
  // counts because the sink is given the cursor along with the cells.
  const PresentCase kCases[] = {
      {"ClearScreen", [](Console& c) { c.ClearScreen(); }, 1},
      {"MoveCursor", [](Console& c) { c.MoveCursor(3, 4); }, 1},
      {"WriteText", [](Console& c) { c.WriteText(std::string(200, 'x')); }, 1},
      {"WriteLine", [](Console& c) { c.WriteLine("abc"); }, 1},
      {"WriteNumber", [](Console& c) { c.WriteNumber(1.5f); }, 1},
      {"WriteNumberLine", [](Console& c) { c.WriteNumberLine(1.5f); }, 1},
      {"empty WriteLine", [](Console& c) { c.WriteLine(""); }, 1},
      {"empty WriteText", [](Console& c) { c.WriteText(""); }, 0},
      {"SetColors", [](Console& c) { c.SetColors(1, 2); }, 0},
      {"RepeatChar", [](Console& c) { c.RepeatChar(5, "a"); }, 0},
  };
  for (const PresentCase& c : kCases) {
    const int before = sink.presents;
    c.operation(console);
    EXPECT_EQ(sink.presents - before, c.presents) << c.name;
  }
  console.MoveCursor(20, 30);
  console.WriteText("abc");
  EXPECT_EQ(sink.last, console.cells());
  EXPECT_EQ(sink.row, 20);
  EXPECT_EQ(sink.column, 33);

  // Release passes the cursor on to Finish: still row 20, and column 30 + 3 = 33 after abc.
  console.Release();
  EXPECT_EQ(sink.finishes, 1);
  EXPECT_EQ(sink.row, 20);
  EXPECT_EQ(sink.column, 33);
}

TEST(ConsoleMessageTest, ShowsTheDefaultReactionOnTheScreen) {
  testing::TestHost test_host;
  RecordingSink sink;
  Console console(test_host.host, &sink);
  // From here on the host's messages are drawn by the console itself, so the refusal below writes
  // onto the same screen whose move was refused.
  test_host.host.SetMessageOutput(&console);
  EXPECT_FALSE(console.IsTerminal());
  sink.terminal = true;
  EXPECT_TRUE(console.IsTerminal());
  sink.terminal = false;

  console.MoveCursor(3, 5);
  try {
    console.MoveCursor(0, 0);
    FAIL() << "the refused move returned";
  } catch (const ProcessExited& exited) {
    EXPECT_EQ(exited.status, 0);
  }
  // The cursor stood at column 5 of row 3, so the 35-character message begins on row 4, and the
  // line end after it leaves the cursor at the start of row 5.
  EXPECT_EQ(testing::RowText(console.cells(), 4, 1, 35), "Illegal function call in MoveCursor");
  EXPECT_EQ(console.cursor_row(), 5);
  EXPECT_EQ(console.cursor_column(), 1);

  // At the start of a line StartLine adds no line end.
  console.StartLine();
  EXPECT_EQ(console.cursor_row(), 5);
  console.Write("x");
  console.StartLine();
  EXPECT_EQ(console.cursor_row(), 6);
  // Ends the line even at column 1, where StartLine would do nothing.
  console.EndLine();
  EXPECT_EQ(console.cursor_row(), 7);
}

}  // namespace
}  // namespace kestrelon::screen
