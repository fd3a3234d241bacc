#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

#include "host/key_press.h"

namespace kestrelon::host {

// Keys typed and not yet read, in typing order. One producer (the keyboard watcher), one
// consumer (the program's thread). When it is full a new key is dropped, as a PC keyboard
// buffer drops keys it has no room for.
class KeyQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Producer side. Returns false when the key was dropped for want of room.
  bool Push(KeyPress key) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
    slots_[tail % kCapacity] = key;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side.
  std::optional<KeyPress> Pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    const KeyPress key = slots_[head % kCapacity];
    head_.store(head + 1, std::memory_order_release);
    return key;
  }

  bool Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

 private:
  std::array<KeyPress, kCapacity> slots_{};
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

}  // namespace kestrelon::host
