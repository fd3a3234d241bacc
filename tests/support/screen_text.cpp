#include "support/screen_text.h"

#include "host/code_page_437.h"

namespace kestrelon::testing {

std::vector<std::string> GlyphRows(const screen::CellGrid& cells) {
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (const screen::Cell& cell : row)
      host::AppendUtf8(text, host::CodePage437ToUnicode(cell.code));
    rows.push_back(std::move(text));
  }
  return rows;
}

std::vector<std::string> AttributeRows(const screen::CellGrid& cells,
                                       const std::map<char, std::uint8_t>& keys) {
  std::map<std::uint8_t, char> key_of;
  for (const auto& [key, attribute] : keys) key_of.emplace(attribute, key);
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (const screen::Cell& cell : row) {
      const auto found = key_of.find(cell.attribute);
      text += found == key_of.end() ? '?' : found->second;
    }
    rows.push_back(std::move(text));
  }
  return rows;
}

std::vector<std::string> AttributeHexRows(const screen::CellGrid& cells) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (const screen::Cell& cell : row) {
      text += kHex[cell.attribute >> 4];
      text += kHex[cell.attribute & 0x0F];
    }
    rows.push_back(std::move(text));
  }
  return rows;
}

std::string NumberedRows(const std::vector<std::string>& rows) {
  std::string block;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    if (number.size() < 2) block += '0';
    block += number;
    block += '|';
    block += rows[i];
    block += "|\n";
  }
  return block;
}

}  // namespace kestrelon::testing
