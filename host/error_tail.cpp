/*
 * Keeps the newest bytes in a ring indexed by a running total, and copies them out oldest first,
 * starting after the first line break when the front is cut.
 */
#include "host/error_tail.h"

#include <algorithm>

namespace kestrelon::host {

void ErrorTail::Append(std::string_view bytes) {
  for (const char byte : bytes) {
    const std::size_t at = total_ % kCapacity;
    // The slot still holds the byte of kCapacity appends ago; when that is a line break, the
    // oldest byte left begins a line.
    if (total_ >= kCapacity) cut_at_front_ = ring_[at] != '\n';  // the byte it pushes out
    ring_[at] = byte;
    ++total_;
  }
}

std::string_view ErrorTail::Lines(std::span<char, kLinesCapacity> out) const {
  const std::size_t kept = std::min(total_, kCapacity);
  const std::size_t oldest = total_ - kept;
  std::size_t length = 0;
  out[length++] = '\n';
  bool skipping = cut_at_front_;
  for (std::size_t i = oldest; i < total_; ++i) {
    const char byte = ring_[i % kCapacity];
    if (skipping) {
      skipping = byte != '\n';
      continue;
    }
    out[length++] = byte;
  }
  if (length == 1) return {};
  if (out[length - 1] != '\n') out[length++] = '\n';
  return {out.data(), length};
}

void ErrorTail::Clear() {
  total_ = 0;
  cut_at_front_ = false;
}

}  // namespace kestrelon::host
