/*
 * Checks how screen cells become displayed glyphs and how small a rectangle each update reports. A
 * CellFrame keeps what it last showed, so the result of an Update depends on the calls before it
 * in the same test. Rectangles are zero-based with both ends inclusive, so a full screen of 25 by
 * 80 is {0, 0, 24, 79}.
 */
#include "screen/cell_frame.h"

#include <gtest/gtest.h>

namespace kestrelon::screen {
namespace {

constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kWhiteOnBlue = 0x1F;
// Foreground 26 is colour 10 plus 16 for blinking, and background 15 keeps only its low three
// bits: 0x80 + 7 * 16 + 10 = 0xFA. Without the blink bit that is the 0x7A expected below.
constexpr std::uint8_t kGreenOnGreyBlinking = 0xFA;  // SetColors(26, 15)

CellGrid Filled(Cell cell) {
  CellGrid cells;
  for (auto& row : cells) row.fill(cell);
  return cells;
}

TEST(CellFrameTest, ACellShowsItsGlyphAndColoursWithoutTheBlinkBit) {
  EXPECT_EQ(ShowCell({201, kWhiteOnBlue}, true), (GlyphCell{u'\u2554', kWhiteOnBlue}));
  EXPECT_EQ(ShowCell({219, 0x10}, false), (GlyphCell{u'\u2588', 0x10})) << "no blink, no phase";
  EXPECT_EQ(ShowCell({'P', kGreenOnGreyBlinking}, true), (GlyphCell{u'P', 0x7A}));
  EXPECT_EQ(ShowCell({'P', kGreenOnGreyBlinking}, false), (GlyphCell{u' ', 0x7A}))
      << "off phase: a blank in the cell's own colours";
}

TEST(CellFrameTest, OnlyTheRectangleThatChangedIsWritten) {
  CellFrame frame;
  CellGrid cells = Filled({32, kWhiteOnBlue});
  EXPECT_EQ(frame.Update(cells, kRows, kColumns, true), (CellRect{0, 0, 24, 79}))
      << "the first update covers everything";
  EXPECT_TRUE(frame.Update(cells, kRows, kColumns, true).Empty());

  cells[4][77] = {'a', kWhiteOnBlue};
  EXPECT_EQ(frame.Update(cells, kRows, kColumns, true), (CellRect{4, 77, 4, 77}));
  // Two separate changes give one rectangle around both, rows 2 to 6 and columns 10 to 30,
  // although the cells between them are unchanged.
  cells[2][10] = {'b', kWhiteOnBlue};
  cells[6][30] = {'c', 0x4F};
  EXPECT_EQ(frame.Update(cells, kRows, kColumns, true), (CellRect{2, 10, 6, 30}));
  EXPECT_EQ(frame.shown()[6][30], (GlyphCell{u'c', 0x4F}));

  frame.Invalidate();
  EXPECT_EQ(frame.Update(cells, kRows, kColumns, true), (CellRect{0, 0, 24, 79}))
      << "after a resize everything again";
}

TEST(CellFrameTest, ASmallerScreenGetsThePartThatFits) {
  CellFrame frame;
  CellGrid cells = Filled({32, kWhiteOnBlue});
  EXPECT_EQ(frame.Update(cells, 10, 40, true), (CellRect{0, 0, 9, 39}));
  cells[20][60] = {'x', kWhiteOnBlue};
  EXPECT_TRUE(frame.Update(cells, 10, 40, true).Empty()) << "outside the window";
  // The last cell inside the window: 10 rows and 40 columns end at indexes 9 and 39.
  cells[9][39] = {'y', kWhiteOnBlue};
  EXPECT_EQ(frame.Update(cells, 10, 40, true), (CellRect{9, 39, 9, 39}));
  EXPECT_TRUE(frame.Update(cells, 0, 0, true).Empty()) << "no window at all";
}

TEST(CellFrameTest, TheBlinkPhaseChangesOnlyTheBlinkingCells) {
  CellFrame frame;
  CellGrid cells = Filled({32, kWhiteOnBlue});
  EXPECT_FALSE(HasBlinkingCells(cells));
  for (int column = 19; column < 23; ++column) cells[24][column] = {'P', kGreenOnGreyBlinking};
  cells[24][30] = {' ', kBlink | 0x07};  // a blinking blank looks the same in both phases
  EXPECT_TRUE(HasBlinkingCells(cells));
  // Makes the visible phase the baseline; without it the next Update would be the first one and
  // cover the whole grid.
  frame.Update(cells, kRows, kColumns, true);

  EXPECT_EQ(frame.Update(cells, kRows, kColumns, false), (CellRect{24, 19, 24, 22}));
  EXPECT_EQ(frame.shown()[24][20], (GlyphCell{u' ', 0x7A}));
  EXPECT_EQ(frame.Update(cells, kRows, kColumns, true), (CellRect{24, 19, 24, 22}));
  EXPECT_EQ(frame.shown()[24][20], (GlyphCell{u'P', 0x7A}));
}

}  // namespace
}  // namespace kestrelon::screen
