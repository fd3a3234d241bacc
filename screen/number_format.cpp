#include "screen/number_format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrelon::screen {

namespace {

constexpr int kSignificantDigits = 7;

// Exact decimal value of a positive finite float: digits (most significant first, no leading
// zero) times 10^exponent. Computed with integer arithmetic only, so the result never depends
// on the C library's conversions or rounding mode.
struct ExactDecimal {
  std::vector<std::uint8_t> digits;
  int exponent = 0;
};

// Little-endian decimal digits, multiplied in place by a small factor.
void MultiplyBy(std::vector<std::uint8_t>& little, int factor) {
  int carry = 0;
  for (std::uint8_t& digit : little) {
    const int product = digit * factor + carry;
    digit = static_cast<std::uint8_t>(product % 10);
    carry = product / 10;
  }
  while (carry > 0) {
    little.push_back(static_cast<std::uint8_t>(carry % 10));
    carry /= 10;
  }
}

ExactDecimal ExactValue(float magnitude) {
  const auto bits = std::bit_cast<std::uint32_t>(magnitude);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  std::uint32_t mantissa = bits & 0x7FFFFF;
  int binary_exponent = -149;
  if (biased != 0) {
    mantissa |= 0x800000;
    binary_exponent = biased - 150;
  }
  // magnitude = mantissa * 2^binary_exponent; a negative power becomes 5^k * 10^-k.
  std::vector<std::uint8_t> little;
  for (std::uint32_t m = mantissa; m > 0; m /= 10)
    little.push_back(static_cast<std::uint8_t>(m % 10));
  ExactDecimal exact;
  if (binary_exponent >= 0) {
    for (int i = 0; i < binary_exponent; ++i) MultiplyBy(little, 2);
  } else {
    for (int i = 0; i < -binary_exponent; ++i) MultiplyBy(little, 5);
    exact.exponent = binary_exponent;
  }
  exact.digits.assign(little.rbegin(), little.rend());
  return exact;
}

}  // namespace

std::string FormatNumber(float value) {
  std::string text(1, std::signbit(value) && value != 0 && !std::isnan(value) ? '-' : ' ');
  if (std::isnan(value)) return text + "NaN";
  if (std::isinf(value)) return text + "Inf";

  // magnitude = d * 10^e with d of n digits, n <= 7.
  std::int64_t d = 0;
  int e = 0;
  if (value != 0) {
    const ExactDecimal exact = ExactValue(std::fabs(value));
    const int length = static_cast<int>(exact.digits.size());
    const int kept = length < kSignificantDigits ? length : kSignificantDigits;
    for (int i = 0; i < kept; ++i) d = d * 10 + exact.digits[static_cast<std::size_t>(i)];
    e = exact.exponent + (length - kept);
    if (kept < length && exact.digits[static_cast<std::size_t>(kept)] >= 5) {
      ++d;
      if (d == 10'000'000) {
        d = 1'000'000;
        ++e;
      }
    }
    while (d % 10 == 0) {
      d /= 10;
      ++e;
    }
  }

  const std::string digits = std::to_string(d);
  const int n = static_cast<int>(digits.size());
  const int p = n + e;
  if (e >= -7 && e <= 7 && p <= kSignificantDigits) {
    if (p >= n) {
      text += digits;
      text.append(static_cast<std::size_t>(e), '0');
    } else if (p >= 1) {
      text += digits.substr(0, static_cast<std::size_t>(p));
      text += '.';
      text += digits.substr(static_cast<std::size_t>(p));
    } else {
      text += '.';
      text.append(static_cast<std::size_t>(-p), '0');
      text += digits;
    }
    return text;
  }

  text += digits[0];
  if (n > 1) {
    text += '.';
    text += digits.substr(1);
  }
  const int shown = e + n - 1;
  text += 'E';
  text += shown < 0 ? '-' : '+';
  const int magnitude = shown < 0 ? -shown : shown;
  text += static_cast<char>('0' + magnitude / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

}  // namespace kestrelon::screen
