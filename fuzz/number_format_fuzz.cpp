// Any 32-bit pattern, NaN and infinity included: the number text is short, well formed, and
// reads back within the seven digits it keeps.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t bits;
  std::memcpy(&bits, data, 4);
  const float value = std::bit_cast<float>(bits);
  const std::string text = kestrelon::screen::FormatNumber(value);
  if (text.empty() || text.size() > 14) std::abort();
  if (text[0] != ' ' && text[0] != '-') std::abort();
  if (!std::isfinite(value)) return 0;
  const double back = std::strtod(text.c_str() + 1, nullptr);
  const double magnitude = std::fabs(static_cast<double>(value));
  if (std::fabs(back - magnitude) > magnitude * 5.0000001e-7) std::abort();
  if ((text[0] == '-') != (value < 0)) std::abort();
  return 0;
}
