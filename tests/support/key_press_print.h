#pragma once

#include <ostream>

#include "host/key_press.h"

namespace kestrelon::host {

// GoogleTest prints a key press as {code, scan, shift}.
inline void PrintTo(const KeyPress& k, std::ostream* os) {
  *os << "{" << int{k.code} << ", " << int{k.scan} << ", " << int{k.shift} << "}";
}

}  // namespace kestrelon::host
