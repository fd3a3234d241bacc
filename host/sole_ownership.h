#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kestrelon::host {

// For its lifetime, marks the one Owner of a process that may hold a process-wide resource (the
// terminal's modes, the process's handlers). A second at the same time is a programming error:
// the message, then abort.
template <typename Owner>
class SoleOwnership {
 public:
  explicit SoleOwnership(const char* message) {
    if (owned_.exchange(true)) {
      std::fputs(message, stderr);
      std::abort();
    }
  }
  ~SoleOwnership() { owned_.store(false); }
  SoleOwnership(const SoleOwnership&) = delete;
  SoleOwnership& operator=(const SoleOwnership&) = delete;

 private:
  static inline std::atomic<bool> owned_{false};
};

}  // namespace kestrelon::host
