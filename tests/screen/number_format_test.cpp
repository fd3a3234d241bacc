#include "screen/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrelon::screen {
namespace {

struct NumberCase {
  float value;
  const char* text;
};

// The digits come from the float's exact value; the first dropped digit alone decides, so
// exact ties round up (where round-to-even would not) and no digit is rounded twice.
constexpr NumberCase kNumberCases[] = {
    {0.0f, " 0"},
    {8.0f, " 8"},
    {33.0f, " 33"},
    {100.0f, " 100"},
    {13.666667f, " 13.66667"},
    {0.5f, " .5"},
    {-2.5f, "-2.5"},
    {1234567.0f, " 1234567"},
    {12345678.0f, " 1.234568E+07"},
    {16777216.0f, " 1.677722E+07"},
    {10000000.0f, " 1E+07"},
    {0.0001234f, " .0001234"},
    {0.00001234f, " 1.234E-05"},
    {0.01234567f, " 1.234567E-02"},
    // Signs and the plain form's limits.
    {-0.0f, " 0"},
    {-0.5f, "-.5"},
    {1000000.0f, " 1000000"},
    {0.1234567f, " .1234567"},
    {1e-7f, " .0000001"},
    {1.5e-7f, " 1.5E-07"},
    {123.0e-9f, " 1.23E-07"},
    {65536.5f, " 65536.5"},
    {-1.25e8f, "-1.25E+08"},
    // Exact ties: 1234562|5, 12345|625 and 1677720|5 round up.
    {1234562.5f, " 1234563"},
    {12345.625f, " 12345.63"},
    {16777205.0f, " 1.677721E+07"},
    // 1.0000005f is exactly 1.000000476...: rounding to 8 digits first would give 1.000001.
    {1.0000005f, " 1"},
    // Exactly 0.009999999776... and 999999995904: the carry runs through all seven nines.
    {0.0099999998f, " .01"},
    {999999995904.0f, " 1E+12"},
    // 0.15f is exactly 0.1500000059...; 2.675f is exactly 2.67499995...
    {0.15f, " .15"},
    {2.675f, " 2.675"},
    // The ends of the float range.
    {std::numeric_limits<float>::max(), " 3.402823E+38"},
    {-std::numeric_limits<float>::min(), "-1.175494E-38"},
    {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
    // Values the program never produces still give a text.
    {std::numeric_limits<float>::infinity(), " Inf"},
    {-std::numeric_limits<float>::infinity(), "-Inf"},
    {std::numeric_limits<float>::quiet_NaN(), " NaN"},
    {-std::numeric_limits<float>::quiet_NaN(), " NaN"},
};

TEST(FormatNumberTest, GivesTheNumberText) {
  for (const NumberCase& c : kNumberCases) {
    EXPECT_EQ(FormatNumber(c.value), c.text) << "value " << c.value;
  }
}

}  // namespace
}  // namespace kestrelon::screen
