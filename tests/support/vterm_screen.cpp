#include "support/vterm_screen.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "host/code_page_437.h"
#include "support/screen_text.h"

namespace kestrelon::testing {

namespace {

int OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = value->boolean != 0;
  return 1;
}

const VTermScreenCallbacks kCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = OnSetTermProp,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

int ColorIndex(const VTermColor& color, bool is_default) {
  if (is_default || !VTERM_COLOR_IS_INDEXED(&color)) return VtermScreen::kDefaultColor;
  return color.indexed.idx;
}

}  // namespace

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, &cursor_visible_);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vterm_); }

void VtermScreen::Feed(std::string_view bytes) {
  // libvterm decodes each write into a stack array as long as the write, and does not resume a
  // UTF-8 character split between writes: feed pieces of bounded size that end before an escape
  // or, failing that, before the start of a character.
  constexpr std::size_t kPiece = 1024;
  while (!bytes.empty()) {
    std::size_t length = bytes.size();
    if (length > kPiece) {
      length = bytes.rfind('\x1b', kPiece);
      if (length == 0 || length == std::string_view::npos) {
        length = kPiece;
        while (length > 1 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) --length;
      }
    }
    vterm_input_write(vterm_, bytes.data(), length);
    bytes.remove_prefix(length);
  }
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  vterm_screen_flush_damage(screen_);
}

VtermScreen::CellView VtermScreen::CellAt(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  CellView view;
  view.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  view.code = host::UnicodeToCodePage437(view.character);
  view.foreground = ColorIndex(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  view.background = ColorIndex(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  view.blink = cell.attrs.blink != 0;
  view.bold = cell.attrs.bold != 0;
  view.reverse = cell.attrs.reverse != 0;
  return view;
}

std::string VtermScreen::RowText(int row, int first, int last) const {
  std::string text;
  for (int column = first; column <= (last < 0 ? columns_ : last); ++column) {
    host::AppendUtf8(text, CellAt(row, column).character);
  }
  return text;
}

int VtermScreen::cursor_row() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.row + 1;
}

int VtermScreen::cursor_column() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.col + 1;
}

namespace {
ShownCell Shown(const VtermScreen::CellView& cell) {
  return {cell.character, cell.foreground, cell.background, cell.blink, cell.bold, cell.reverse};
}
}  // namespace

int VtermScreen::ConsoleAttribute(const CellView& cell) { return ConsoleAttributeOf(Shown(cell)); }

::testing::AssertionResult VtermScreen::ShowsCells(const screen::CellGrid& expected,
                                                   int rows) const {
  return ShowsGrid(expected, rows < 0 ? rows_ : std::min(rows, rows_), columns_,
                   [this](int row, int column) { return Shown(CellAt(row, column)); });
}

}  // namespace kestrelon::testing
