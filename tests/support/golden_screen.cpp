/*
 * Reads golden screens from text files into cell grids, patches them into further expected
 * screens, and compares grids row by row. Loading walks the file once: a section line decides
 * whether the rows after it fill the characters or the attributes of the cells, and a key must be
 * declared above the attribute rows that use it. Malformed input is recorded as a test failure and
 * loading goes on, so a caller gets a grid even then, with zero cells where nothing was read. Rows
 * and columns passed between functions count from 1, array indexes from 0.
 */
#include "support/golden_screen.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "host/code_page_437.h"
#include "support/screen_text.h"

namespace kestrelon::testing {

namespace {

// Decodes UTF-8; false on a malformed byte.
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& out) {
  // NextUtf8Character moves the position on through the pointer, so the loop has no step of its
  // own.
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextUtf8Character(text, &at);
    // A U+FFFD written out in the text is refused too, as it cannot be told from the error mark.
    if (c == U'\uFFFD') return false;
    out.push_back(c);
  }
  return true;
}

// A row line "NN|...|": its row number and the text between the first and the last bar.
bool SplitRowLine(const std::string& line, int& row, std::string& body) {
  // Searching from both ends keeps bars inside the row: " 3|a|b|" has open 2 and close 6, which
  // gives row 3 and body "a|b".
  const std::size_t open = line.find('|');
  const std::size_t close = line.rfind('|');
  if (open == std::string::npos || close == open) return false;
  const std::string number = line.substr(0, open);
  // std::stoi throws when it finds no digits, so a number part without one is turned away first.
  // Leading spaces are fine: " 7" is row 7.
  if (number.find_first_of("0123456789") == std::string::npos ||
      number.find_first_not_of(" 0123456789") != std::string::npos) {
    return false;
  }
  row = std::stoi(number);
  body = line.substr(open + 1, close - open - 1);
  return true;
}

// The map is ordered by character, so when two keys stand for one attribute the lower character is
// shown.
char KeyFor(std::uint8_t attribute, const std::map<char, std::uint8_t>& keys) {
  for (const auto& [key, value] : keys) {
    if (value == attribute) return key;
  }
  return '?';
}

std::string AttributeRow(const screen::CellGrid& cells, int row,
                         const std::map<char, std::uint8_t>& keys) {
  std::string out;
  for (const screen::Cell& cell : cells[row - 1]) out += KeyFor(cell.attribute, keys);
  return out;
}

}  // namespace

std::uint8_t AttributeOf(int foreground, int background) {
  // 15 on 4 gives 4 * 16 + 15 = 79. A foreground from 16 to 31 keeps its low four bits and adds
  // 128, a bit that background % 8 leaves free: 31 on 1 gives 16 + 15 + 128 = 159.
  return static_cast<std::uint8_t>((background % 8) * 16 + foreground % 16 +
                                   (foreground >= 16 ? 128 : 0));
}

std::string Utf8Of(std::string_view codes) {
  std::string out;
  for (const char c : codes) {
    // Where char is signed, '\xDB' is negative; the cast makes it code 219 before the lookup.
    host::AppendUtf8(out, host::CodePage437ToUnicode(static_cast<std::uint8_t>(c)));
  }
  return out;
}

std::string RowText(const screen::CellGrid& cells, int row, int first, int last) {
  std::string codes;
  for (int column = first; column <= last; ++column) {
    codes += static_cast<char>(cells[row - 1][column - 1].code);
  }
  return Utf8Of(codes);
}

// Nothing wraps or clips here: the caller must keep column + codes.size() - 1 within the row.
void PutText(screen::CellGrid& cells, int row, int column, std::string_view codes,
             std::uint8_t attribute) {
  for (const char c : codes) {
    cells[row - 1][column - 1] = screen::Cell{static_cast<std::uint8_t>(c), attribute};
    ++column;
  }
}

GoldenScreen LoadGoldenScreen(const std::string& path) {
  GoldenScreen golden;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return golden;
  }
  enum class Section { kNone, kText, kAttributes };
  Section section = Section::kNone;
  std::vector<bool> text_seen(screen::kRows, false);
  std::vector<bool> attributes_seen(screen::kRows, false);
  std::string line;
  int line_number = 0;
  // Captures by reference, so each report carries the number of the line being read at that
  // moment.
  auto fail = [&](const std::string& why) {
    ADD_FAILURE() << path << ":" << line_number << ": " << why;
  };
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    if (line == "text") {
      section = Section::kText;
      continue;
    }
    if (line == "attributes") {
      section = Section::kAttributes;
      continue;
    }
    if (line.rfind("key ", 0) == 0) {
      std::istringstream fields(line.substr(4));
      char key = 0;
      int foreground = -1;
      std::string on;
      int background = -1;
      // Extraction skips blanks, so a space cannot be a key. "key a 15 on 4" stores 79 under 'a';
      // declaring 'a' again changes only the attribute rows further down.
      if (!(fields >> key >> foreground >> on >> background) || on != "on") {
        fail("bad key line");
        continue;
      }
      golden.keys[key] = AttributeOf(foreground, background);
      continue;
    }
    int row = 0;
    std::string body;
    // The range test has to come after SplitRowLine has set row and before row - 1 is used as an
    // index.
    if (section == Section::kNone || !SplitRowLine(line, row, body) || row < 1 ||
        row > screen::kRows) {
      fail("not a row line");
      continue;
    }
    auto& cells = golden.cells[row - 1];
    if (section == Section::kText) {
      std::vector<char32_t> characters;
      // Counts decoded characters, not bytes: a box-drawing character takes three bytes in UTF-8
      // but fills one cell.
      if (!DecodeUtf8(body, characters) || characters.size() != screen::kColumns) {
        fail("a text row needs 80 characters");
        continue;
      }
      for (int column = 0; column < screen::kColumns; ++column) {
        const int code = host::UnicodeToCodePage437(characters[column]);
        // The row still counts as seen, with code 0 in this cell, so a bad character is not
        // reported as a missing row as well.
        if (code < 0) fail("character outside code page 437");
        cells[column].code = static_cast<std::uint8_t>(code < 0 ? 0 : code);
      }
      text_seen[row - 1] = true;
    } else {
      if (body.size() != screen::kColumns) {
        fail("an attribute row needs 80 keys");
        continue;
      }
      for (int column = 0; column < screen::kColumns; ++column) {
        const auto key = golden.keys.find(body[column]);
        if (key == golden.keys.end()) {
          fail(std::string("undeclared key ") + body[column]);
          // Goes on to the next column, so every undeclared key in the row is reported and the
          // cell keeps the attribute it had.
          continue;
        }
        cells[column].attribute = key->second;
      }
      attributes_seen[row - 1] = true;
    }
  }
  // A row refused for its length was not marked as seen, so it is reported again here.
  for (int row = 1; row <= screen::kRows; ++row) {
    if (!text_seen[row - 1]) ADD_FAILURE() << path << ": text row " << row << " missing";
    if (!attributes_seen[row - 1]) {
      ADD_FAILURE() << path << ": attribute row " << row << " missing";
    }
  }
  return golden;
}

::testing::AssertionResult SameScreen(const screen::CellGrid& expected,
                                      const screen::CellGrid& actual,
                                      const std::map<char, std::uint8_t>& keys) {
  std::ostringstream report;
  bool same = true;
  for (int row = 1; row <= screen::kRows; ++row) {
    if (expected[row - 1] == actual[row - 1]) continue;
    same = false;
    report << "\nrow " << row << ":\n  expected |" << RowText(expected, row) << "|\n"
           << "  actual   |" << RowText(actual, row) << "|\n"
           << "  expected |" << AttributeRow(expected, row, keys) << "|\n"
           << "  actual   |" << AttributeRow(actual, row, keys) << "|";
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "screens differ:" << report.str();
}

GoldenScreen StartScreen() {
  return LoadGoldenScreen(std::string(KESTRELON_SOURCE_DIR) +
                          "/tests/screen/golden/start_screen.txt");
}

GoldenScreen TooFastFinalScreen() {
  GoldenScreen golden =
      LoadGoldenScreen(std::string(KESTRELON_SOURCE_DIR) + "/tests/screen/golden/final_12mhz.txt");
  // The text has 27 characters and so replaces columns 27 to 53 of row 13; all other cells stay as
  // in the 12 MHz fixture.
  PutText(golden.cells, 13, 27, "Speed is Greater than 32MHz", AttributeOf(15, 0));
  return golden;
}

GoldenScreen AfterFirstSample() {
  GoldenScreen golden = StartScreen();
  PutText(golden.cells, 11, 44, " 33", AttributeOf(15, 4));
  // 0xDB is the full block in code page 437; the 14 cells are columns 20 to 33.
  PutText(golden.cells, 15, 20, std::string(14, '\xDB'), AttributeOf(15, 4));
  return golden;
}

}  // namespace kestrelon::testing
