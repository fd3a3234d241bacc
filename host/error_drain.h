#pragma once

#include <array>
#include <atomic>
#include <string_view>

#include "host/error_tail.h"

namespace kestrelon::host {

// Standard error while the program owns the terminal: where it is the terminal the picture is
// drawn on, ErrorCapture (error_capture.h) points it at a pipe that a thread of its own drains,
// so that no library's message lands in the picture and no writer waits on it; the final
// restore gives it back and what came is written after the terminal is put back. Standard error
// that is anything else is left alone.
//
// What such a capture shares between its drain thread and its give-back:
// the tail of what came, and the handshake that hands the tail over. The drain appends only
// between an Enter that let it in and its Leave; once Stop has seen no drain inside, the tail
// is the give-back's alone. Fixed storage and atomics: the give-back may run in a signal
// handler or a crash filter, on any thread.
class ErrorDrain {
 public:
  using Sleep = void (*)(int milliseconds);

  // A new capture: nothing kept, the drain let in, nothing held yet.
  void Begin() {
    tail_.Clear();
    stopping_.store(false);
    inside_.store(false);
  }
  // Standard error is the capture's from now on; Release gives the claim on it back, once.
  void Hold() { held_.store(true); }
  bool Release() { return held_.exchange(false); }

  // The drain's. True: it may append to tail() until Leave. False once the give-back has begun.
  bool Enter() {
    inside_.store(true);
    if (!stopping_.load()) return true;
    inside_.store(false);
    return false;
  }
  void Leave() { inside_.store(false); }
  ErrorTail& tail() { return tail_; }

  // The give-back's: no drain enters from now on, and one inside is waited for, at most
  // limit_ms. False when it does not leave in time (a drain that is itself the thread that
  // crashed never does): then the tail is not to be read.
  bool Stop(Sleep sleep, int limit_ms) {
    stopping_.store(true);
    for (int waited = 0; inside_.load(); ++waited) {
      if (waited >= limit_ms) return false;
      sleep(1);
    }
    return true;
  }
  // After a Stop that returned true: the kept text as ErrorTail::Lines gives it, in storage that
  // stays valid until the next Begin.
  std::string_view Lines() { return tail_.Lines(lines_); }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> inside_{false};
  ErrorTail tail_;
  std::array<char, ErrorTail::kLinesCapacity> lines_{};
};

}  // namespace kestrelon::host
