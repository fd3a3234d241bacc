#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace kestrelon::screen {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// One character cell: a code-page-437 code and an attribute byte (foreground in bits 0-3,
// background in bits 4-6, blink in bit 7).
struct Cell {
  std::uint8_t code = 32;
  std::uint8_t attribute = 7;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// The screen, indexed [row - 1][column - 1].
using CellGrid = std::array<std::array<Cell, kColumns>, kRows>;

// True when every cell holds the same character and attribute: a cleared screen.
bool AllCellsEqual(const CellGrid& cells);

// Receives the screen when a console operation has had its effect.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // cursor_column may be 81 (row full).
  virtual void Present(const CellGrid& cells, int cursor_row, int cursor_column) = 0;
  // End of the run: the cursor shows again at the console's cursor, the terminal's modes and
  // attributes are back to its defaults, and the screen keeps its content.
  virtual void Finish(int cursor_row, int cursor_column) = 0;
  // False when the output is redirected to a file or pipe.
  virtual bool IsTerminal() const = 0;
};

// The text console: a 25 x 80 cell buffer that is the single truth of what the screen shows.
// Refused operations report to the host's error handling and change nothing.
class Console final : public host::MessageOutput {
 public:
  // sink may be null (no display, as in unit tests).
  Console(host::Host& host, ScreenSink* sink);

  void SetColors(int foreground, int background);
  void ClearScreen();
  void MoveCursor(int row, int column);
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text);
  void WriteNumber(float value);
  void WriteNumberLine(float value);
  std::string RepeatChar(int count, std::string_view text);

  // Release hook: the cursor shows again where the console's cursor stands.
  void Release();

  const CellGrid& cells() const { return cells_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  int current_foreground() const { return current_foreground_; }
  int current_background() const { return current_background_; }
  std::uint8_t current_attribute() const { return current_attribute_; }

  // host::MessageOutput, for the default reaction to an untrapped failure.
  void StartLine() override;
  void Write(std::string_view text) override;
  void EndLine() override;
  bool IsTerminal() const override;

 private:
  host::Host& host_;
  ScreenSink* sink_;
  CellGrid cells_{};
  int current_foreground_ = 7;
  int current_background_ = 0;
  std::uint8_t current_attribute_ = 7;
  int cursor_row_ = 1;
  int cursor_column_ = 1;

  // Writing as all four write operations do it: the fit test, then character by character.
  void Put(std::string_view text);
  void LineEnd();
  // Hands the screen to the sink, once per operation that changed what is shown.
  void Present();
};

}  // namespace kestrelon::screen
