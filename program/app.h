#pragma once

namespace kestrelon::program {

// Wires the real terminal, clock and sound to the program and runs it. Never returns.
[[noreturn]] void RunKestrelon();

}  // namespace kestrelon::program
