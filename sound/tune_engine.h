#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrelon::sound {

enum class EntryKind : std::uint8_t { kNote, kGap };

struct QueueEntry {
  EntryKind kind = EntryKind::kNote;
  std::uint16_t duration = 0;  // queued units; lasts duration + floor(duration / 2) ticks
  std::uint16_t divisor = 0;   // note entries only
};

// The tone now sounding (0 for silence), and how many entries have started, so that a
// renderer can tell a new entry from the same one going on.
class ToneState {
 public:
  void Sound(std::uint16_t divisor) {
    divisor_ = divisor;
    ++entries_;
  }
  void Silence() {
    divisor_ = 0;
    ++entries_;
  }
  std::uint16_t divisor() const { return divisor_; }
  std::uint64_t entries() const { return entries_; }

 private:
  std::uint16_t divisor_ = 0;
  std::uint64_t entries_ = 0;
};

// The note queue and its playback, stepped one tick at a time by whatever tick source drives it.
// Not thread-safe: its owner serialises every call.
class TuneEngine {
 public:
  static constexpr std::size_t kCapacity = 38;

  explicit TuneEngine(ToneState& tone) : tone_(tone) {}

  // Adds an entry whole; false when the queue has no room.
  bool Push(QueueEntry entry);
  bool Full() const { return count_ == kCapacity; }
  // Starts the first queued entry when idle. True when playback went from idle to playing.
  bool Start();
  // Takes one tick off the entry sounding. True when a waiter may care: a new entry started,
  // playback went idle, or the entry is on its last tick.
  bool Tick();
  // Silence at once, with an empty queue.
  void Reset();

  bool Playing() const { return playing_; }
  // At most one note entry left to start and at most one tick left of the entry sounding.
  bool NearEnd() const { return !playing_ || (notes_waiting_ <= 1 && ticks_left_ <= 1); }
  std::uint32_t ticks_left() const { return ticks_left_; }
  std::size_t queued() const { return count_; }

 private:
  void StartNext();

  ToneState& tone_;
  std::array<QueueEntry, kCapacity> queue_{};
  std::size_t head_ = 0;           // oldest entry
  std::size_t count_ = 0;          // entries queued, not yet started
  std::size_t notes_waiting_ = 0;  // note entries among them
  bool playing_ = false;
  std::uint32_t ticks_left_ = 0;  // of the entry sounding
};

}  // namespace kestrelon::sound
