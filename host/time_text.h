#pragma once

#include <array>
#include <string_view>

#include "host/clock.h"

namespace kestrelon::host {

// The eight-character time text "hh:mm:ss". A fixed array so that reading the time on the
// measuring loop never allocates.
struct TimeOfDay {
  std::array<char, 8> chars{};

  std::string_view view() const { return {chars.data(), chars.size()}; }
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The time text of a clock reading: 50 hundredths or more round up to the next second,
// carrying into minutes and hours; hour 24 becomes 00.
TimeOfDay FormatTimeText(const WallTime& time);

}  // namespace kestrelon::host
