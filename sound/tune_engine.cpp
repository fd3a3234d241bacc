/*
 * Holds entries in a ring and counts the sounding one down in ticks. Start and Tick both move on
 * through StartNext, which goes idle and silent once the ring is empty.
 */
#include "sound/tune_engine.h"

namespace kestrelon::sound {

bool TuneEngine::Push(QueueEntry entry) {
  if (Full()) return false;
  queue_[(head_ + count_) % kCapacity] = entry;
  ++count_;
  if (entry.kind == EntryKind::kNote) ++notes_waiting_;
  return true;
}

bool TuneEngine::Start() {
  if (playing_ || count_ == 0) return false;
  playing_ = true;
  StartNext();
  return true;
}

bool TuneEngine::Tick() {
  if (!playing_) return false;
  if (--ticks_left_ > 0) return ticks_left_ == 1;
  StartNext();
  return true;
}

void TuneEngine::Reset() {
  head_ = 0;
  count_ = 0;
  notes_waiting_ = 0;
  playing_ = false;
  ticks_left_ = 0;
  tone_.Silence();
}

void TuneEngine::StartNext() {
  if (count_ == 0) {
    playing_ = false;
    ticks_left_ = 0;
    tone_.Silence();
    return;
  }
  const QueueEntry entry = queue_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  // A duration of 25 lasts 25 + 12 = 37 ticks. It must be at least 1, since Tick decrements the
  // unsigned count before comparing it.
  ticks_left_ = entry.duration + entry.duration / 2u;
  if (entry.kind == EntryKind::kNote) {
    --notes_waiting_;
    tone_.Sound(entry.divisor);
  } else {
    tone_.Silence();
  }
}

}  // namespace kestrelon::sound
