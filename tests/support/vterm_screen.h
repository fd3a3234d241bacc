#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "screen/console.h"

struct VTerm;
struct VTermScreen;

namespace kestrelon::testing {

// A terminal emulator (libvterm) to feed a program's output bytes into and read back what a
// real terminal would show. Rows and columns are 1-based.
class VtermScreen {
 public:
  static constexpr int kDefaultColor = -1;

  struct CellView {
    char32_t character = U' ';       // an empty cell reads as a blank
    int code = 32;                   // code page 437 code of the character, -1 when it has none
    int foreground = kDefaultColor;  // libvterm's palette index 0-15, or kDefaultColor
    int background = kDefaultColor;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
  };

  explicit VtermScreen(int rows = screen::kRows, int columns = screen::kColumns);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int rows, int columns);
  // Off: every byte is a character of its own, as in a terminal set to an 8-bit character set.
  // Resets the terminal: call it first.
  void SetUtf8(bool utf8);
  // Where the terminal's answers to queries go (the cursor position, device attributes); none
  // by default.
  void SetAnswerSink(std::function<void(std::string_view)> sink);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  CellView CellAt(int row, int column) const;
  // A row's characters as UTF-8, columns first to last.
  std::string RowText(int row, int first = 1, int last = -1) const;
  int cursor_row() const;
  int cursor_column() const;
  bool cursor_visible() const { return cursor_visible_; }

  // The console attribute byte that a cell's colours and blink stand for, or -1 when they are
  // no console colours (a default colour, a bright background, bold).
  static int ConsoleAttribute(const CellView& cell);

  // Compares the part of expected that fits on this screen, cell by cell: glyph, colours and
  // blink; rows: only the rows from the top up to that one. Lists the first differing cells.
  ::testing::AssertionResult ShowsCells(const screen::CellGrid& expected, int rows = -1) const;
  // The same for a terminal set to an 8-bit character set, which shows the program's glyphs
  // as their stand-ins: ASCII as it is, the box glyphs in DEC line drawing with the double lines
  // single, the light shade as the checkerboard, the full block as a blank in reverse video; the
  // same colours and blink. A code the program never writes only has to fill its cell, in its
  // colours.
  ::testing::AssertionResult ShowsEightBitCells(const screen::CellGrid& expected,
                                                int rows = -1) const;
  // The same for a UTF-8 terminal whose ambiguous widths are two columns, drawn in one-column
  // stand-ins: ASCII as it is, the frames in + - |, the light shade as ':', the full block as a
  // blank in reverse video.
  ::testing::AssertionResult ShowsWideCells(const screen::CellGrid& expected, int rows = -1) const;

  // What a cell shows for a glyph its terminal lacks.
  struct StandIn {
    char32_t character;
    bool reverse = false;
  };

 private:
  ::testing::AssertionResult ShowsStandIns(
      const screen::CellGrid& expected, int rows,
      std::optional<StandIn> (*stand_in_of)(std::uint8_t)) const;

  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int columns_;
  bool cursor_visible_ = true;
  bool utf8_ = true;
  std::function<void(std::string_view)> answer_sink_;
};

}  // namespace kestrelon::testing
