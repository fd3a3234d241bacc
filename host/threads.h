#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrelon::host {

// Every thread of the program starts through StartThread, so that a crash on any of them still
// reaches the handler that puts the terminal back: on POSIX the thread has an alternate signal
// stack of its own (a stack overflow runs the handler there), on Windows a stack guarantee for
// the crash filter. The stacks themselves are of one fixed size (SetThreadStacks).
void PrepareThread();

// Throws std::system_error naming "a thread" when none can be had.
template <class Body>
std::thread StartThread(Body&& body) {
  try {
    return std::thread([body = std::forward<Body>(body)]() mutable {
      PrepareThread();
      body();
    });
  } catch (const std::system_error& failure) {
    throw std::system_error(failure.code(), "a thread");
  }
}

// Once, at start-up, before any thread starts: every thread started afterwards gets a stack of
// kThreadStackSize, whatever the process's stack limit. False when the platform keeps its own.
inline constexpr std::size_t kThreadStackSize = std::size_t{512} * 1024;
bool SetThreadStacks();

}  // namespace kestrelon::host
