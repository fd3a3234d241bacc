/*
 * Feeds notes from the reader into the engine's queue, waiting whenever it is full, and returns
 * near the tune's end. Engine, settings and reset count are used under state_.mutex; a change in
 * resets_ makes a waiting call give up.
 */
#include "sound/tune_player_core.h"

namespace kestrelon::sound {

void TunePlayerCore::PlayTune(std::string_view text) {
  std::unique_lock lock(state_.mutex);
  TuneReader reader(text, settings_);
  NoteEntries note;
  for (;;) {
    const TuneReader::Step step = reader.Next(&note);
    if (step == TuneReader::Step::kEnd) break;
    if (step == TuneReader::Step::kFault) {
      // What was queued before the fault plays on.
      StartLocked();
      // Released first so that the error is not reported with the mutex held, which would block a
      // ResetTunePlayer made from there.
      lock.unlock();
      host_.ReportError(host::ErrorCode::kIllegalFunctionCall, "PlayTune");
    }
    const QueueEntry entries[] = {{EntryKind::kNote, note.sounding, note.divisor},
                                  {EntryKind::kGap, note.silent, 0}};
    for (const QueueEntry& entry : entries) {
      if (entry.duration == 0) continue;
      if (state_.engine.Full()) {
        // A full queue drains only while playing, so playback must start before the wait.
        StartLocked();
        if (!WaitLocked(lock, &TunePlayerCore::HasRoom)) return;
      }
      state_.engine.Push(entry);
    }
  }
  StartLocked();
  WaitLocked(lock, &TunePlayerCore::NearEnd);
}

void TunePlayerCore::Beep() {
  {
    std::unique_lock lock(state_.mutex);
    if (!WaitLocked(lock, &TunePlayerCore::Idle)) return;
  }
  // Written outside the block above, so the mutex is not held during output.
  bell_output_.Write("\a");
}

void TunePlayerCore::ResetTunePlayer() {
  std::lock_guard lock(state_.mutex);
  state_.engine.Reset();
  settings_ = TuneSettings{};
  ++resets_;
  ticks_.Cut();
}

void TunePlayerCore::StartLocked() {
  if (state_.engine.Start()) ticks_.Started();
}

bool TunePlayerCore::WaitLocked(std::unique_lock<std::mutex>& lock,
                                bool (TunePlayerCore::*done)() const) {
  // The count is compared because a reset also makes room and idles the engine, so done() alone
  // could not reveal it.
  const std::uint64_t resets = resets_;
  ticks_.Wait(lock, [&] { return resets_ != resets || (this->*done)(); });
  return resets_ == resets;
}

}  // namespace kestrelon::sound
