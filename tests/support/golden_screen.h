#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "screen/console.h"

namespace kestrelon::testing {

// A whole screen kept as a readable fixture: a text grid in Unicode and an attribute grid of
// one key character per cell, each row between bars. Keys are declared as
// "key <char> <foreground> on <background>", in SetColors numbers.
struct GoldenScreen {
  screen::CellGrid cells{};
  std::map<char, std::uint8_t> keys;  // key character -> attribute byte
};

// Reports a malformed file as a test failure.
GoldenScreen LoadGoldenScreen(const std::string& path);

// The program's start screen, and its final screen at the prompt on any machine faster than
// 32 MHz, from tests/screen/golden/.
GoldenScreen StartScreen();
GoldenScreen TooFastFinalScreen();
// The start screen after the first sample: "Done %  33" and 14 cells of bar.
GoldenScreen AfterFirstSample();

// The attribute byte that SetColors(foreground, background) gives.
std::uint8_t AttributeOf(int foreground, int background);

// Code-page-437 codes as UTF-8.
std::string Utf8Of(std::string_view codes);

// Columns first to last (inclusive) of a row, as UTF-8.
std::string RowText(const screen::CellGrid& cells, int row, int first = 1, int last = 80);

// Sets cells from a text of code-page-437 codes, all in one attribute.
void PutText(screen::CellGrid& cells, int row, int column, std::string_view codes,
             std::uint8_t attribute);

// Compares whole grids; on a difference lists every differing row, text and attributes, the
// attributes written with the given keys ('?' where none fits).
::testing::AssertionResult SameScreen(const screen::CellGrid& expected,
                                      const screen::CellGrid& actual,
                                      const std::map<char, std::uint8_t>& keys);

}  // namespace kestrelon::testing
