#pragma once

#include <mutex>
#include <string>

#include "host/devices.h"
#include "screen/console.h"
#include "screen/glyph_repertoire.h"
#include "screen/viewport.h"

namespace kestrelon::screen {

// Shows the console's cells on a character terminal through escape sequences, sending only the
// cells that changed since the last Present, in one write.
//
// The program's screen stands in the terminal as the Viewport places it: its top-left part that
// fits, and on a terminal smaller than 25 x 80 the size hint; Finish puts the screen's own row
// back. The cells' bytes are the terminal's repertoire (GlyphRepertoire): UTF-8 until the
// output says it decodes otherwise, then everything once more in its own. Present and Finish
// run on the program's thread, the resize and encoding handlers on the output's watcher thread;
// one mutex guards the renderer's state. The renderer must outlive the resize
// handler it installs (the destructor removes it).
class TerminalRenderer final : public ScreenSink {
 public:
  // An output that is no terminal (a file or pipe) still gets the same bytes, for a 25 x 80
  // screen.
  explicit TerminalRenderer(host::TerminalOutput& output);
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  void Present(const CellGrid& cells, int cursor_row, int cursor_column) override;
  void Finish(int cursor_row, int cursor_column) override;
  bool IsTerminal() const override { return is_terminal_; }

 private:
  void TakeSize(host::TerminalOutput::Size size);
  void OnResize();
  // The terminal said how it decodes: from now on its repertoire, and the whole screen anew.
  void OnEncoding();
  // Appends the cells that differ from what the terminal shows (all of them when repaint_all_),
  // then the cursor parking move.
  void DrawChanges(std::string& bytes);
  void DrawHint(std::string& bytes, int row);
  // For a way out that skips Finish (a signal), the output's first restore sequence puts the
  // screen's own row back where the hint stands, then the cursor where it was parked.
  void UpdateHintRestore();

  host::TerminalOutput& output_;
  const bool is_terminal_;

  std::mutex mutex_;
  bool restore_registered_ = false;  // the undo sequences are on the output's list
  bool drawing_ = false;             // between the first Present and Finish: cursor hidden
  bool repaint_all_ = true;          // what the terminal shows is unknown
  int pen_ = -1;                     // attribute the terminal draws in; -1: unknown
  Viewport viewport_;
  int hint_row_ = 0;   // the row where the terminal shows the hint; 0: none
  CellGrid latest_{};  // last presented by the console
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  CellGrid shown_{};    // what the terminal shows in its visible part
  int parked_row_ = 0;  // where the terminal's cursor was left; 0: unknown
  int parked_column_ = 0;

  std::string hint_restore_;  // the first restore sequence last set
  GlyphRepertoire glyphs_;    // the cells' bytes, as the terminal decodes them
};

}  // namespace kestrelon::screen
