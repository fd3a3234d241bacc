#pragma once

#include <string>

namespace kestrelon::screen {

// The program's number text: a sign position (blank or "-") and the magnitude rounded to seven
// significant digits from the float's exact value (first dropped digit 5 or more rounds up),
// trailing zeros removed, in plain or exponent form. No trailing blank.
// Values the program never produces get a readable text instead of a crash: infinity gives
// " Inf" or "-Inf", NaN gives " NaN".
std::string FormatNumber(float value);

}  // namespace kestrelon::screen
