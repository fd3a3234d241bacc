#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace kestrelon::testing {

// One cell of a tmux pane as capture-pane reports it. Colours are ANSI palette indices:
// SGR 30-37 give 0-7, 90-97 give 8-15; kDefaultColor for the terminal's default colour and
// kOtherColor for a 256-colour or RGB colour.
struct PaneCell {
  static constexpr int kDefaultColor = -1;
  static constexpr int kOtherColor = -2;

  char32_t character = U' ';
  int foreground = kDefaultColor;
  int background = kDefaultColor;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

// A pane's screen, read back from `capture-pane -e -p -J`. Rows and columns are 1-based.
class PaneScreen {
 public:
  PaneScreen(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  const PaneCell& At(int row, int column) const;
  PaneCell& At(int row, int column);
  // Columns first to last (inclusive) of a row, as UTF-8.
  std::string RowText(int row, int first = 1, int last = -1) const;
  bool Contains(std::string_view text) const;

  // The console attribute byte that a cell's colours and blink stand for, or -1 when they are
  // no console colours (a default or non-palette colour, a bright background, bold, reverse).
  static int ConsoleAttribute(const PaneCell& cell);

  // Compares the part of expected that fits on this screen, cell by cell: glyph, colours and
  // blink. Lists the first differing cells.
  ::testing::AssertionResult ShowsCells(const screen::CellGrid& expected) const;

 private:
  int rows_;
  int columns_;
  std::vector<PaneCell> cells_;
};

// Parses capture-pane output with escape sequences as ONE stream: the attributes that an SGR
// sets hold until the next SGR, across line ends (tmux writes each change once). A line longer
// than the pane is a joined wrapped line and is split at the pane's width.
PaneScreen ParseCapture(std::string_view text, int rows, int columns);

// A tmux server of its own (private socket, no configuration file) with one session whose
// single pane runs a shell command. The server, and everything running in the pane, ends with
// this object. Every call has a timeout; nothing here blocks for ever.
class TmuxSession {
 public:
  struct Options {
    std::string command;  // run by the pane's shell
    int rows = 25;
    int columns = 80;
  };

  static std::unique_ptr<TmuxSession> Start(const Options& options, std::string* error = nullptr);

 private:
  struct Token {};

 public:
  explicit TmuxSession(Token) {}
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys by tmux's names ("C-c", "Escape", "F1", "r"), each as one key press.
  bool SendKeys(const std::vector<std::string>& keys);
  // Text typed literally, character by character.
  bool SendText(std::string_view text);

  std::optional<PaneScreen> Capture();
  // Polls the pane's plain text until it contains text.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout);

  struct PaneState {
    bool cursor_visible = true;
    int cursor_row = 1;  // 1-based
    int cursor_column = 1;
    pid_t pid = -1;   // the pane's shell
    std::string tty;  // the pane's terminal device
    bool dead = false;
  };
  std::optional<PaneState> State();

  // Ends the server and everything in it. Idempotent.
  void Kill();

 private:
  // Runs one tmux command on this session's server; its output goes to *out.
  bool Tmux(const std::vector<std::string>& arguments, std::string* out = nullptr);

  std::string directory_;
  std::string socket_;
  std::string target_;
  int rows_ = 25;
  int columns_ = 80;
  bool killed_ = false;
};

}  // namespace kestrelon::testing
