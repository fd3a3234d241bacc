#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

#include "host/threads.h"

namespace kestrelon::host {

namespace {

constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;

// The calling thread's alternate signal stack, taken off and given back as the thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kAltStackSize);
  }
};
thread_local AltStack t_alt_stack;

}  // namespace

void PrepareThread() {
  stack_t current{};
  if (t_alt_stack.memory != nullptr || sigaltstack(nullptr, &current) != 0 ||
      (current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  constexpr int kProtection = PROT_READ | PROT_WRITE;
  constexpr int kAnonymous = MAP_PRIVATE | MAP_ANONYMOUS;
  // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes -1 for its descriptor
  void* memory = mmap(nullptr, kAltStackSize, kProtection, kAnonymous, -1, 0);
  if (memory == MAP_FAILED) return;  // no room: the thread runs without one
  stack_t ours{};
  ours.ss_sp = memory;
  ours.ss_size = kAltStackSize;
  if (sigaltstack(&ours, nullptr) != 0) {
    munmap(memory, kAltStackSize);
    return;
  }
  t_alt_stack.memory = memory;
}

bool SetThreadStacks() {
  // The sanitizers' thread interceptors refuse a thread once the default attributes are set
  // (ThreadSanitizer: EINVAL); their builds keep the default stacks.
#if (defined(__GLIBC__) || defined(__linux__)) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool set = pthread_attr_setstacksize(&attributes, kThreadStackSize) == 0 &&
                   pthread_setattr_default_np(&attributes) == 0;
  pthread_attr_destroy(&attributes);
  return set;
#else
  return false;
#endif
}

}  // namespace kestrelon::host
