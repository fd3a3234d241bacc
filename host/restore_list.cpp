#include "host/restore_list.h"

#include <algorithm>

namespace kestrelon::host {

void RestoreList::Add(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  sequences_.emplace_back(bytes);
  const std::uint32_t current = published_.load(std::memory_order_relaxed);
  const bool second = (current & kSecondBuffer) == 0;
  char* buffer = copies_[second ? 1 : 0];
  std::size_t length = 0;
  for (auto it = sequences_.rbegin(); it != sequences_.rend(); ++it) {
    if (length + it->size() > kSignalCapacity) break;  // the newest ones matter most
    std::copy_n(it->data(), it->size(), buffer + length);
    length += it->size();
  }
  published_.store((second ? kSecondBuffer : 0) | static_cast<std::uint32_t>(length),
                   std::memory_order_release);
}

std::string RestoreList::TakeNewestFirst() {
  if (taken_.exchange(true)) return {};
  const std::lock_guard lock(mutex_);
  std::string bytes;
  for (auto it = sequences_.rbegin(); it != sequences_.rend(); ++it) bytes += *it;
  return bytes;
}

std::string_view RestoreList::TakeForSignal() {
  return taken_.exchange(true) ? std::string_view{} : Published();
}

std::string_view RestoreList::PeekForSignal() const {
  return taken_.load() ? std::string_view{} : Published();
}

void RestoreList::Reset() {
  const std::lock_guard lock(mutex_);
  sequences_.clear();
  published_.store(0, std::memory_order_release);
  taken_.store(false);
}

std::string_view RestoreList::Published() const {
  const std::uint32_t published = published_.load(std::memory_order_acquire);
  return {copies_[(published & kSecondBuffer) != 0 ? 1 : 0], published & ~kSecondBuffer};
}

}  // namespace kestrelon::host
