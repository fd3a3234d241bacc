#pragma once

namespace kestrelon::testing {

// Sanitizer builds run the program several times slower: the waits for a point of its run grow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// ThreadSanitizer runs the handler of a signal sent from outside only once the thread it landed
// on next calls into the C library, not when it lands.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

}  // namespace kestrelon::testing
