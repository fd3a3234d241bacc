#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "host/devices.h"

namespace kestrelon::host {

// Redirected input read ahead in blocks, so that most reads cost no system call. One thread.
class ReadAhead {
 public:
  // What a fill returns at the end of the input; the end is final.
  static constexpr std::ptrdiff_t kEnded = -1;

  // A byte is waiting, or the input has ended: Next answers without a fill.
  bool Ready() const { return next_ < length_ || ended_; }

  // Unless Ready, calls fill(block), which reads into the block and returns how many bytes it
  // read, 0 when none has come yet, or kEnded.
  template <typename Fill>
  void FillIfEmpty(Fill&& fill) {
    if (Ready()) return;
    const std::ptrdiff_t n = fill(std::span<std::uint8_t>(block_));
    if (n > 0) {
      next_ = 0;
      length_ = static_cast<std::size_t>(n);
    } else if (n < 0) {
      ended_ = true;
    }
  }

  // The next byte, KeyboardDevice::kNoByte or KeyboardDevice::kEndOfInput.
  template <typename Fill>
  int Next(Fill&& fill) {
    FillIfEmpty(std::forward<Fill>(fill));
    if (next_ < length_) return block_[next_++];
    return ended_ ? KeyboardDevice::kEndOfInput : KeyboardDevice::kNoByte;
  }

 private:
  std::array<std::uint8_t, 256> block_{};
  std::size_t next_ = 0;
  std::size_t length_ = 0;
  bool ended_ = false;
};

}  // namespace kestrelon::host
