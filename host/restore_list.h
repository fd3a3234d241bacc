#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::host {

// The sequences that undo the modes a device switched on, replayed newest first, once, on the
// way out: by the normal restore or by an emergency one, whichever comes first.
//
// The first sequence, set apart, is replayed before all the others and replaced at every set: what
// puts back a part of the screen that changes as the run goes on.
//
// Add, SetFirst, NewestFirst, TakeNewestFirst and Reset lock. TakeForSignal is
// async-signal-safe (fixed storage, atomics, no allocation, no lock): a copy of the list, newest
// first, is kept ready in one of two buffers, so that a reader never meets the one being rebuilt.
class RestoreList {
 public:
  // The signal side's copy keeps the newest sequences that fit.
  static constexpr std::size_t kSignalCapacity = 4096;

  void Add(std::string_view bytes);
  // Replaces the first sequence; empty: none. Does nothing once the list is taken.
  void SetFirst(std::string_view bytes);
  // Every sequence, newest first, without claiming them (a stop, after which the run goes on, or a
  // replay that claims them only once written); empty once taken.
  std::string NewestFirst();
  // Every sequence, newest first, for the first taker; empty for every later one.
  std::string TakeNewestFirst();
  // Async-signal-safe. Claims the replay as TakeNewestFirst does: the copy, or empty once taken.
  std::string_view TakeForSignal();
  // Empty and not taken, for a new owner.
  void Reset();

 private:
  static constexpr std::uint32_t kSecondBuffer = 1u << 31;

  std::string_view Published() const;
  // Builds the signal side's copy in the buffer not published, then publishes it. Not once the
  // list is taken: a signal may be reading the published copy for good.
  void PublishLocked();

  std::mutex mutex_;
  std::vector<std::string> sequences_;
  std::string first_;
  std::atomic<bool> taken_{false};
  char copies_[2][kSignalCapacity] = {};
  std::atomic<std::uint32_t> published_{0};  // the buffer bit and the length
};

}  // namespace kestrelon::host
