#pragma once

namespace kestrelon::testing {

// Sanitizer builds run the program several times slower: the waits for a point of its run grow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace kestrelon::testing
