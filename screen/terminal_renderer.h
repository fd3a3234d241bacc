#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "host/devices.h"
#include "screen/console.h"
#include "screen/glyph_repertoire.h"
#include "screen/planned_screen.h"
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
// one mutex guards the renderer's state. Under it the bytes are only built and handed over
// (TerminalOutput::Write); Present and Finish wait for them to be out after letting it go, so a
// handler never waits on the output. The renderer must outlive the handlers it installs (the
// destructor removes them). Its PlannedScreen keeps the skeleton; the renderer's primitives
// build the bytes under the mutex, and each call hands them over once.
class TerminalRenderer final : public ScreenSink, private PlannedScreen::BackEnd {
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
  // Present's and Finish's work under the lock: the bytes built and handed over.
  void PresentLocked(const CellGrid& cells, int cursor_row, int cursor_column);
  void FinishLocked(int cursor_row, int cursor_column);
  void TakeSize(host::TerminalOutput::Size size);
  void OnResize();
  // The terminal said how it decodes: from now on its repertoire, and the whole screen anew.
  void OnEncoding();

  // The primitives, into bytes_.
  std::optional<Viewport::Window> ReadWindow() override { return window_; }
  void BeginDrawing() override;
  void Carry(const Viewport::Plan& plan, const CellGrid& cells) override;
  void EndDrawing(std::optional<Viewport::Position> end) override;
  // Carries out the viewport's plan: the clears, the cells that differ from what the terminal
  // shows (all of them on a repaint), the hint, then the cursor parking move.
  void DrawChanges(const Viewport::Plan& plan, const CellGrid& cells, std::string& bytes);
  void DrawHint(std::string& bytes, int row, const std::u32string& hint);
  // For a way out that skips Finish (a signal), the output's first restore sequence puts the
  // screen's own row back where the hint stands, then the cursor where the shell's text is to
  // come (Viewport::LeaveCursor).
  void UpdateHintRestore();

  host::TerminalOutput& output_;
  const bool is_terminal_;

  std::mutex mutex_;
  bool restore_registered_ = false;  // the undo sequences are on the output's list
  int pen_ = -1;                     // attribute the terminal draws in; -1: unknown
  PlannedScreen screen_;
  Viewport::Window window_;  // the terminal's size, its whole buffer
  CellGrid shown_{};         // what the terminal shows in its visible part
  std::string bytes_;        // built by the primitives, written once by each call

  std::string hint_restore_;  // the first restore sequence last set
  GlyphRepertoire glyphs_;    // the cells' bytes, as the terminal decodes them
};

}  // namespace kestrelon::screen
