#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace kestrelon::host {

// The end of what came on standard error while the program owned the terminal: the last
// kCapacity bytes, given back as whole lines. Fixed storage, no allocation and no lock, so
// that a signal handler may take the text; one writer at a time, and a reader only once the
// writer is done (the capture that owns it sees to that).
class ErrorTail {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // What Lines may give: a line break before the kept text and one after its last line.
  static constexpr std::size_t kLinesCapacity = kCapacity + 2;

  void Append(std::string_view bytes);
  // The kept text from its first whole line on, after a line break (so that it starts a line of
  // its own after the picture) and ending in one; empty when no whole line is kept. The bytes
  // of a line cut at the front are dropped, and so is a single line longer than kCapacity.
  std::string_view Lines(std::span<char, kLinesCapacity> out) const;
  void Clear();

 private:
  std::array<char, kCapacity> ring_{};
  std::size_t total_ = 0;      // every byte appended since the last Clear
  bool cut_at_front_ = false;  // the oldest kept byte does not begin a line
};

}  // namespace kestrelon::host
