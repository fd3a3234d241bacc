#include "screen/terminal_renderer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "screen/glyph_repertoire.h"

namespace kestrelon::screen {

namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kEraseDisplay = "\x1b[2J";
constexpr std::string_view kEraseLine = "\x1b[2K";
constexpr std::string_view kReverseVideo = "\x1b[0;7m";

// Console colour number (0-7) -> ANSI colour number.
constexpr std::array<int, 8> kAnsiColor = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) {
  char digits[8];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && length < 8);
  while (length > 0) out += digits[--length];
}

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

// A pen beyond the attribute byte: the cell in reverse video (GlyphRepertoire::Reversed).
constexpr int kReversedPen = 0x100;

int PenOf(const GlyphRepertoire& glyphs, const Cell& cell) {
  return cell.attribute | (glyphs.Reversed(cell.code) ? kReversedPen : 0);
}

// The full attribute after a reset, so no bold or blink survives from the previous pen (the
// Linux console shows 90-97 as bold).
void AppendAttribute(std::string& out, std::uint8_t attribute, bool reversed = false) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  AppendNumber(out,
               (foreground < 8 ? 30 : 90) + kAnsiColor[static_cast<std::size_t>(foreground & 7)]);
  out += ';';
  AppendNumber(out, 40 + kAnsiColor[static_cast<std::size_t>(background)]);
  if ((attribute & 0x80) != 0) out += ";5";
  if (reversed) out += ";7";
  out += 'm';
}

}  // namespace

TerminalRenderer::TerminalRenderer(host::TerminalOutput& output)
    : output_(output),
      is_terminal_(output.IsTerminal()),
      screen_(*this, is_terminal_),
      glyphs_(output.Encoding()) {
  TakeSize(output_.GetSize());
  output_.SetResizeHandler([this] { OnResize(); });
  output_.SetEncodingHandler([this] { OnEncoding(); });
}

TerminalRenderer::~TerminalRenderer() {
  output_.SetEncodingHandler({});
  output_.SetResizeHandler({});
}

void TerminalRenderer::Present(const CellGrid& cells, int cursor_row, int cursor_column) {
  PresentLocked(cells, cursor_row, cursor_column);
  // Outside the lock: a repaint from the watcher never waits for this frame to go out.
  output_.WaitUntilWritten();
}

void TerminalRenderer::PresentLocked(const CellGrid& cells, int cursor_row, int cursor_column) {
  const std::lock_guard lock(mutex_);
  screen_.Present(cells, cursor_row, cursor_column);
  const std::string bytes = std::exchange(bytes_, {});
  if (!bytes.empty()) output_.Write(bytes);
}

void TerminalRenderer::Finish(int cursor_row, int cursor_column) {
  FinishLocked(cursor_row, cursor_column);
  output_.WaitUntilWritten();
}

void TerminalRenderer::FinishLocked(int cursor_row, int cursor_column) {
  const std::lock_guard lock(mutex_);
  if (!screen_.drawing()) return;
  screen_.Finish(cursor_row, cursor_column);
  const std::string bytes = std::exchange(bytes_, {});
  output_.Write(bytes);
}

void TerminalRenderer::BeginDrawing() {
  if (!restore_registered_) {
    output_.AddRestoreSequence(kShowCursor);
    output_.AddRestoreSequence(kAutowrapOn);
    output_.AddRestoreSequence(kResetAttributes);
    restore_registered_ = true;
  }
  // Autowrap off: nothing written in column 80 or row 25 can scroll the terminal.
  bytes_ += kHideCursor;
  bytes_ += kAutowrapOff;
}

void TerminalRenderer::Carry(const Viewport::Plan& plan, const CellGrid& cells) {
  DrawChanges(plan, cells, bytes_);
  UpdateHintRestore();
}

void TerminalRenderer::EndDrawing(std::optional<Viewport::Position> end) {
  bytes_ += kResetAttributes;
  bytes_ += kAutowrapOn;
  if (end) AppendMove(bytes_, end->row, end->column);
  bytes_ += kShowCursor;
  pen_ = -1;
}

void TerminalRenderer::TakeSize(host::TerminalOutput::Size size) {
  window_ = Viewport::WholeBuffer(size.rows, size.columns);
}

void TerminalRenderer::OnResize() {
  const std::lock_guard lock(mutex_);
  TakeSize(output_.GetSize());
  // The terminal may have moved or dropped anything on a resize, and after a stop the shell
  // had it: start from a clean screen, with the modes set again.
  screen_.Forget();
  if (!screen_.drawing()) return;
  screen_.Refresh();
  const std::string bytes = std::exchange(bytes_, {});
  output_.Write(bytes);
}

void TerminalRenderer::OnEncoding() {
  const std::lock_guard lock(mutex_);
  const host::TerminalEncoding encoding = output_.Encoding();
  if (encoding == glyphs_.encoding()) return;
  glyphs_ = GlyphRepertoire(encoding);
  // On the list before the first switch, so that a way out in the middle of a frame gives the
  // terminal its usual set back too.
  if (!glyphs_.RestoreSequence().empty()) output_.AddRestoreSequence(glyphs_.RestoreSequence());
  screen_.Invalidate();
  if (!screen_.drawing()) return;
  // Everything shown so far was drawn for UTF-8: once more, in the terminal's own repertoire.
  pen_ = -1;
  screen_.Refresh();
  const std::string bytes = std::exchange(bytes_, {});
  output_.Write(bytes);
}

void TerminalRenderer::DrawHint(std::string& bytes, int row, const std::u32string& hint) {
  glyphs_.EndFrame(bytes);
  AppendMove(bytes, row, 1);
  bytes += kReverseVideo;
  pen_ = -1;
  for (const char32_t c : hint) glyphs_.AppendCharacter(bytes, c);
}

void TerminalRenderer::UpdateHintRestore() {
  std::string bytes;
  const int hint_row = screen_.viewport().hint_row();
  if (hint_row > kRows) {
    // Below the screen the row goes back to the cleared cells around it.
    AppendMove(bytes, hint_row, 1);
    bytes += kResetAttributes;
    bytes += kEraseLine;
  } else if (hint_row != 0) {
    const auto r = static_cast<std::size_t>(hint_row - 1);
    AppendMove(bytes, hint_row, 1);
    int pen = -1;
    GlyphRepertoire glyphs(glyphs_.encoding());
    for (int column = 0; column < std::min(window_.columns, kColumns); ++column) {
      const Cell cell = screen_.latest()[r][static_cast<std::size_t>(column)];
      if (pen != PenOf(glyphs, cell)) {
        pen = PenOf(glyphs, cell);
        glyphs.EndFrame(bytes);
        AppendAttribute(bytes, cell.attribute, glyphs.Reversed(cell.code));
      }
      glyphs.Append(bytes, cell.code);
    }
    glyphs.EndFrame(bytes);
  }
  // Then the cursor goes where the shell's text is to come, whatever way out follows.
  const Viewport::Position leave = screen_.viewport().LeaveCursor();
  AppendMove(bytes, leave.row, leave.column);
  if (bytes == hint_restore_) return;
  hint_restore_ = bytes;
  output_.SetFirstRestoreSequence(hint_restore_);
}

void TerminalRenderer::DrawChanges(const Viewport::Plan& plan, const CellGrid& cells,
                                   std::string& bytes) {
  bool drew = false;
  if (plan.clear_rows > 0) {
    bytes += kResetAttributes;
    if (plan.clear_rows >= window_.rows) {
      bytes += kEraseDisplay;
    } else {
      for (int row = 1; row <= plan.clear_rows; ++row) {
        AppendMove(bytes, row, 1);
        bytes += kEraseLine;
      }
    }
    pen_ = -1;
    drew = true;
  }
  for (const Viewport::Span& span : plan.clears) {
    // Erased in the terminal's default colours, as it shows its cleared cells.
    AppendMove(bytes, span.row, span.first);
    bytes += kResetAttributes;
    bytes += "\x1b[";
    AppendNumber(bytes, span.last - span.first + 1);
    bytes += 'X';
    pen_ = -1;
    drew = true;
  }
  for (int row = 0; row < plan.screen_rows; ++row) {
    const auto r = static_cast<std::size_t>(row);
    const bool stale = plan.repaint_row == row + 1;
    bool in_run = false;
    for (int column = 0; column < plan.screen_columns; ++column) {
      const auto c = static_cast<std::size_t>(column);
      const Cell cell = cells[r][c];
      if (!plan.repaint && !stale && cell == shown_[r][c]) {
        in_run = false;
        continue;
      }
      // An absolute move at each run keeps a glyph drawn double width from shifting the rest.
      // The usual set before each escape sequence: only stand-ins go out in line drawing.
      if (!in_run) {
        glyphs_.EndFrame(bytes);
        AppendMove(bytes, row + 1, column + 1);
      }
      in_run = true;
      if (const int pen = PenOf(glyphs_, cell); pen_ != pen) {
        glyphs_.EndFrame(bytes);
        AppendAttribute(bytes, cell.attribute, glyphs_.Reversed(cell.code));
        pen_ = pen;
      }
      glyphs_.Append(bytes, cell.code);
      shown_[r][c] = cell;
      drew = true;
    }
  }
  if (plan.hint_row != 0) {
    DrawHint(bytes, plan.hint_row, plan.hint);
    drew = true;
  }
  glyphs_.EndFrame(bytes);

  // Drawing moves the terminal's cursor: it goes back to where the hidden cursor waits.
  if (plan.park && (drew || plan.park_moved)) AppendMove(bytes, plan.park->row, plan.park->column);
}

}  // namespace kestrelon::screen
