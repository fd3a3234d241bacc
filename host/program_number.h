#pragma once

#include <climits>
#include <cmath>

namespace kestrelon::host {

// A program number used as a row, column, count or index: nearest integer, ties to even.
// Values beyond int saturate (NaN counts as INT_MIN) so the callee refuses them.
inline int RoundToInt(float value) {
  if (std::isnan(value)) return INT_MIN;
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(rounded);
}

// Stores a value computed in higher precision as a program number.
inline float StoreNumber(double value) { return static_cast<float>(value); }

}  // namespace kestrelon::host
