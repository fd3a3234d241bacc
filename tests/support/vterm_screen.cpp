#include "support/vterm_screen.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <utility>

#include "host/code_page_437.h"
#include "support/screen_text.h"

namespace kestrelon::testing {

namespace {

// user is the address of cursor_visible_, handed over in the constructor. Returning 1 tells
// libvterm that the property was handled.
int OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = value->boolean != 0;
  return 1;
}

// libvterm keeps the pointer to this table and does not copy it, so the table must outlive every
// screen.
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

// An RGB colour gives kDefaultColor too, so callers cannot tell it from the terminal's default. An
// indexed colour keeps its palette number, which may lie above 15.
int ColorIndex(const VTermColor& color, bool is_default) {
  if (is_default || !VTERM_COLOR_IS_INDEXED(&color)) return VtermScreen::kDefaultColor;
  return color.indexed.idx;
}

}  // namespace

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // Set before the reset, because the reset itself reports the cursor's visibility through the
  // callback. libvterm holds the address of a member from here on, so the object must stay where
  // it is.
  vterm_screen_set_callbacks(screen_, &kCallbacks, &cursor_visible_);
  vterm_screen_reset(screen_, 1);
}

// Frees the screen and state layers as well; screen_ is owned by vterm_.
VtermScreen::~VtermScreen() { vterm_free(vterm_); }

void VtermScreen::Feed(std::string_view bytes) {
  // libvterm decodes each write into a stack array as long as the write, and does not resume a
  // UTF-8 character split between writes: feed pieces of bounded size that end before an escape
  // or, failing that, before the start of a character.
  constexpr std::size_t kPiece = 1024;
  while (!bytes.empty()) {
    std::size_t length = bytes.size();
    if (length > kPiece) {
      // Looks for the last escape at or before index 1024. With escapes at 0 and 1000 in 3000
      // bytes, the first piece is 1000 bytes long. A result of 0 would make an empty piece and
      // loop for ever, so it is treated like no escape at all.
      length = bytes.rfind('\x1b', kPiece);
      if (length == 0 || length == std::string_view::npos) {
        length = kPiece;
        // Steps back while the next piece would start with a continuation byte (10xxxxxx). A
        // three-byte character at 1022 to 1024 cuts the piece at 1022. The lower bound of 1 keeps
        // the loop moving on malformed input.
        while (utf8_ && length > 1 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) {
          --length;
        }
      }
    }
    vterm_input_write(vterm_, bytes.data(), length);
    bytes.remove_prefix(length);
  }
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::SetUtf8(bool utf8) {
  utf8_ = utf8;
  vterm_set_utf8(vterm_, utf8 ? 1 : 0);
  // The reset also clears the screen, so whatever was fed earlier is lost.
  vterm_screen_reset(screen_, 1);  // the state takes the decoding at a reset
}

void VtermScreen::SetAnswerSink(std::function<void(std::string_view)> sink) {
  answer_sink_ = std::move(sink);
  vterm_output_set_callback(
      vterm_,
      [](const char* bytes, std::size_t length, void* user) {
        // The sink is looked up at each answer, so an empty one simply drops the terminal's
        // replies.
        const auto& answer = static_cast<VtermScreen*>(user)->answer_sink_;
        if (answer) answer(std::string_view(bytes, length));
      },
      this);
}

void VtermScreen::Resize(int rows, int columns) {
  // The row text and the comparisons take their limits from these copies, which must match
  // libvterm's size.
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  vterm_screen_flush_damage(screen_);
}

VtermScreen::CellView VtermScreen::CellAt(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  CellView view;
  // libvterm marks a cell never written, or erased, with 0; it reads as a space. Only the first
  // code point is kept, without combining marks.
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
  // A negative last means the screen's last column; both ends are inclusive.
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

namespace {

using StandIn = VtermScreen::StandIn;

// The character libvterm holds for the stand-in's byte.
std::optional<StandIn> EightBitStandIn(std::uint8_t code) {
  if (code >= 32 && code < 127) return StandIn{code};
  switch (code) {
    case 176:  // light shade: the checkerboard
      return StandIn{U'\u2592'};
    case 179:  // │ and ║
    case 186:
      return StandIn{U'\u2502'};
    case 196:  // ─ and ═
    case 205:
      return StandIn{U'\u2500'};
    case 218:  // ┌ and ╔
    case 201:
      return StandIn{U'\u250C'};
    case 191:  // ┐ and ╗
    case 187:
      return StandIn{U'\u2510'};
    case 192:  // └ and ╚
    case 200:
      return StandIn{U'\u2514'};
    case 217:  // ┘ and ╝
    case 188:
      return StandIn{U'\u2518'};
    case 219:  // full block
      return StandIn{U' ', true};
    default:
      return std::nullopt;
  }
}

// The character for the stand-in where the ambiguous widths are two columns.
std::optional<StandIn> WideStandIn(std::uint8_t code) {
  if (code >= 32 && code < 127) return StandIn{code};
  switch (code) {
    case 176:  // light shade
      return StandIn{U':'};
    case 179:  // │ and ║
    case 186:
      return StandIn{U'|'};
    case 196:  // ─ and ═
    case 205:
      return StandIn{U'-'};
    case 218:  // the corners
    case 201:
    case 191:
    case 187:
    case 192:
    case 200:
    case 217:
    case 188:
      return StandIn{U'+'};
    case 219:  // full block
      return StandIn{U' ', true};
    default:
      return std::nullopt;
  }
}

}  // namespace

::testing::AssertionResult VtermScreen::ShowsEightBitCells(const screen::CellGrid& expected,
                                                           int rows) const {
  return ShowsStandIns(expected, rows, EightBitStandIn);
}

::testing::AssertionResult VtermScreen::ShowsWideCells(const screen::CellGrid& expected,
                                                       int rows) const {
  return ShowsStandIns(expected, rows, WideStandIn);
}

::testing::AssertionResult VtermScreen::ShowsStandIns(
    const screen::CellGrid& expected, int rows,
    std::optional<StandIn> (*stand_in_of)(std::uint8_t)) const {
  int differences = 0;
  std::ostringstream first;
  for (int row = 1; row <= (rows < 0 ? rows_ : std::min(rows, rows_)); ++row) {
    for (int column = 1; column <= std::min(columns_, screen::kColumns); ++column) {
      const screen::Cell want =
          expected[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
      const std::optional<StandIn> stand_in = stand_in_of(want.code);
      CellView got = CellAt(row, column);
      const bool reverse = got.reverse;
      got.reverse = false;
      const bool glyph = stand_in
                             ? got.character == stand_in->character && reverse == stand_in->reverse
                             : got.character != 0 && !reverse;
      if (glyph && ConsoleAttribute(got) == want.attribute) continue;
      // All differing cells are counted, but only the first is described, to keep the message
      // short.
      if (++differences == 1) {
        first << "row " << row << " column " << column << ": code " << int{want.code}
              << " attribute " << int{want.attribute} << ", shown U+" << std::hex
              << static_cast<std::uint32_t>(got.character) << std::dec
              << (reverse ? " reverse" : "") << " attribute " << ConsoleAttribute(got);
      }
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << differences << " cells differ, the first at " << first.str();
}

::testing::AssertionResult VtermScreen::ShowsCells(const screen::CellGrid& expected,
                                                   int rows) const {
  return ShowsGrid(expected, rows < 0 ? rows_ : std::min(rows, rows_), columns_,
                   [this](int row, int column) { return Shown(CellAt(row, column)); });
}

}  // namespace kestrelon::testing
