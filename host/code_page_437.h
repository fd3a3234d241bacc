#pragma once

#include <cstdint>
#include <string>

namespace kestrelon::host {

// The Unicode character that code page 437 shows for a code. Codes 1-31 and 127 give the
// PC's graphic glyphs; code 0 gives a blank.
char32_t CodePage437ToUnicode(std::uint8_t code);

// The code page 437 code of a typed character, or -1 when the code page has none.
// Characters below 128 are their own codes.
int UnicodeToCodePage437(char32_t character);

// Appends a character as UTF-8.
void AppendUtf8(std::string& out, char32_t character);

}  // namespace kestrelon::host
