#pragma once

namespace kestrelon::program {

// The three tunes, in the note notation: after the measurement, before the speed is assigned,
// and with the result.
inline constexpr const char* kTune1 = "L30 O1 A>B>B<B<A";
inline constexpr const char* kTune2 = "O1 C>C>C<C<C";
inline constexpr const char* kTune3 = "L40 O4 C<A>C";

}  // namespace kestrelon::program
