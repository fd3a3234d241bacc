#include "program/app.h"

#include <cstdlib>

namespace kestrelon::program {

void RunKestrelon() { std::exit(0); }

}  // namespace kestrelon::program
