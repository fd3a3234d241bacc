/*
 * Keeps a grid of cells, a cursor and a current attribute, and turns writes into cell changes that
 * are handed whole to an optional sink. Text goes through Put, which wraps, and LineEnd, which
 * scrolls; Present comes last, so the sink gets the finished state of an operation. A cell takes
 * the attribute current when it is written, so SetColors affects later output only.
 */
#include "screen/console.h"

#include <algorithm>

#include "screen/number_format.h"

namespace kestrelon::screen {

namespace {

// Text memory available to one RepeatChar result, the classic string limit.
constexpr int kTextMemory = 32767;

constexpr int kScrollBottom = 24;  // rows 1 to 24 scroll; row 25 never moves
constexpr int kFullRow = kColumns + 1;

}  // namespace

bool AllCellsEqual(const CellGrid& cells) {
  const Cell first = cells[0][0];
  return std::all_of(cells.begin(), cells.end(), [first](const auto& row) {
    return std::all_of(row.begin(), row.end(), [first](const Cell& cell) { return cell == first; });
  });
}

Console::Console(host::Host& host, ScreenSink* sink) : host_(host), sink_(sink) {}

void Console::SetColors(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    host_.ReportError(host::ErrorCode::kIllegalFunctionCall, "SetColors");
  }
  current_foreground_ = foreground;
  current_background_ = background;
  // Backgrounds 8 to 15 fold onto 0 to 7, and foregrounds 16 to 31 become 0 to 15 with the blink
  // bit: 26 on 15 gives 7 * 16 + 10 + 128 = 250.
  current_attribute_ = static_cast<std::uint8_t>((background % 8) * 16 + foreground % 16 +
                                                 (foreground >= 16 ? 128 : 0));
}

void Console::ClearScreen() {
  for (auto& row : cells_) row.fill(Cell{32, current_attribute_});
  cursor_row_ = 1;
  cursor_column_ = 1;
  Present();
}

void Console::MoveCursor(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    host_.ReportError(host::ErrorCode::kIllegalFunctionCall, "MoveCursor");
  }
  cursor_row_ = row;
  cursor_column_ = column;
  Present();
}

void Console::WriteText(std::string_view text) {
  if (text.empty()) return;
  Put(text);
  Present();
}

void Console::WriteLine(std::string_view text) {
  Put(text);
  LineEnd();
  Present();
}

void Console::WriteNumber(float value) {
  Put(FormatNumber(value) + ' ');
  Present();
}

void Console::WriteNumberLine(float value) {
  Put(FormatNumber(value) + ' ');
  LineEnd();
  Present();
}

std::string Console::RepeatChar(int count, std::string_view text) {
  if (count < 0 || text.empty()) {
    host_.ReportError(host::ErrorCode::kIllegalFunctionCall, "RepeatChar");
  }
  if (count > kTextMemory) {
    host_.ReportError(host::ErrorCode::kOutOfStringSpace, "RepeatChar");
  }
  return std::string(static_cast<std::size_t>(count), text.front());
}

void Console::Release() {
  if (sink_ != nullptr) sink_->Finish(cursor_row_, cursor_column_);
}

void Console::StartLine() {
  if (cursor_column_ == 1) return;
  LineEnd();
  Present();
}

void Console::Write(std::string_view text) { WriteText(text); }

void Console::EndLine() {
  LineEnd();
  Present();
}

bool Console::IsTerminal() const { return sink_ != nullptr && sink_->IsTerminal(); }

void Console::Put(std::string_view text) {
  // Text too long for the rest of the row starts whole on a fresh one: at column 75 six cells are
  // left, so seven characters move. From column 1 nothing moves, and the loop splits longer text.
  if (text.size() > static_cast<std::size_t>(kFullRow - cursor_column_) && cursor_column_ > 1) {
    LineEnd();
  }
  for (const char code : text) {
    // Column 81 marks a full row. The wrap waits for the next character, so 80 characters written
    // from column 1 do not scroll by themselves.
    if (cursor_column_ == kFullRow) LineEnd();
    cells_[static_cast<std::size_t>(cursor_row_ - 1)]
          [static_cast<std::size_t>(cursor_column_ - 1)] =
              Cell{static_cast<std::uint8_t>(code), current_attribute_};
    ++cursor_column_;
  }
}

void Console::LineEnd() {
  cursor_column_ = 1;
  if (cursor_row_ < kScrollBottom) {
    ++cursor_row_;
    return;
  }
  // Reached from row 24 and row 25 alike. Going upwards from row 1 reads each row before it is
  // overwritten; the old row 1 is lost.
  for (int row = 1; row < kScrollBottom; ++row) {
    cells_[static_cast<std::size_t>(row - 1)] = cells_[static_cast<std::size_t>(row)];
  }
  cells_[kScrollBottom - 1].fill(Cell{32, current_attribute_});
  cursor_row_ = kScrollBottom;
}

void Console::Present() {
  if (sink_ != nullptr) sink_->Present(cells_, cursor_row_, cursor_column_);
}

}  // namespace kestrelon::screen
