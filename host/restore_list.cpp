/*
 * Keeps the undo sequences twice: as strings under the mutex, and as a flat copy for a signal
 * handler that can neither lock nor allocate. Each change rebuilds the spare buffer, then switches
 * one atomic word over to it. Both ways out exchange the same flag, so the first gets the bytes
 * and the other nothing.
 */
#include "host/restore_list.h"

#include <algorithm>

namespace kestrelon::host {

void RestoreList::Add(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  sequences_.emplace_back(bytes);
  PublishLocked();
}

void RestoreList::SetFirst(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  if (first_ == bytes) return;
  first_ = bytes;
  PublishLocked();
}

void RestoreList::PublishLocked() {
  if (taken_.load()) return;
  const std::uint32_t current = published_.load(std::memory_order_relaxed);
  const bool second = (current & kSecondBuffer) == 0;
  char* buffer = copies_[second ? 1 : 0];
  std::size_t length = 0;
  const auto append = [&](const std::string& sequence) {
    // With 4000 bytes in the buffer, a 100-byte sequence is refused and ends the loop, so no
    // shorter, older one slips in past the gap.
    if (length + sequence.size() > kSignalCapacity) return false;  // the newest ones matter most
    std::copy_n(sequence.data(), sequence.size(), buffer + length);
    length += sequence.size();
    return true;
  };
  if (append(first_)) {
    for (auto it = sequences_.rbegin(); it != sequences_.rend() && append(*it); ++it) {
    }
  }
  // Buffer and length travel in one word, so a reader cannot mix them: 20 bytes in the second
  // buffer give 0x80000014.
  published_.store((second ? kSecondBuffer : 0) | static_cast<std::uint32_t>(length),
                   std::memory_order_release);
}

std::string RestoreList::NewestFirst() {
  const std::lock_guard lock(mutex_);
  if (taken_.load()) return {};
  std::string bytes = first_;
  for (auto it = sequences_.rbegin(); it != sequences_.rend(); ++it) bytes += *it;
  return bytes;
}

std::string RestoreList::TakeNewestFirst() {
  // Claimed before locking: an Add already holding the mutex finishes first and is still included.
  if (taken_.exchange(true)) return {};
  const std::lock_guard lock(mutex_);
  std::string bytes = first_;
  for (auto it = sequences_.rbegin(); it != sequences_.rend(); ++it) bytes += *it;
  return bytes;
}

std::string_view RestoreList::TakeForSignal() {
  return taken_.exchange(true) ? std::string_view{} : Published();
}

void RestoreList::Reset() {
  const std::lock_guard lock(mutex_);
  sequences_.clear();
  first_.clear();
  // Emptied before the flag clears, so a new claim cannot return the old bytes.
  published_.store(0, std::memory_order_release);
  taken_.store(false);
}

std::string_view RestoreList::Published() const {
  const std::uint32_t published = published_.load(std::memory_order_acquire);
  return {copies_[(published & kSecondBuffer) != 0 ? 1 : 0], published & ~kSecondBuffer};
}

}  // namespace kestrelon::host
