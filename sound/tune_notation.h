#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrelon::sound {

// The player's settings that carry from call to call.
struct TuneSettings {
  int tempo = 120;  // quarter notes per minute
  int length = 4;   // default note length: n means a 1/n note, 1-64
  int octave = 4;   // 0-6
};

// One note as the queue takes it: a sounding part and a silent tail, both in queued units
// (an entry of x lasts x + floor(x / 2) ticks).
struct NoteEntries {
  std::uint16_t divisor = 0;  // timer divisor of the tone
  std::uint16_t sounding = 0;
  std::uint16_t silent = 0;  // 0: no gap entry
};

// Whole-hertz frequency of a semitone (0 = C ... 11 = B) in an octave from 0 to 6.
int NoteFrequency(int semitone, int octave);
// floor(kTimerHz / f): the square wave sounds at kTimerHz / divisor Hz (sound/timer.h).
std::uint16_t ToneDivisor(int frequency);
// The sounding and silent parts of a 1/length note at the tempo, normal articulation.
NoteEntries NoteDurations(int tempo, int length);

// Reads a music string one note at a time, applying settings as it goes.
class TuneReader {
 public:
  enum class Step { kNote, kEnd, kFault };

  TuneReader(std::string_view text, TuneSettings& settings) : text_(text), settings_(settings) {}

  // The next note (in *note), the end of the text, or a fault, after which position() is the
  // faulty character and reading goes no further.
  Step Next(NoteEntries* note);
  std::size_t position() const { return position_; }

 private:
  // Upper-case character at the next non-blank position, or 0 at the end.
  char Peek();
  std::optional<int> ReadNumber();

  std::string_view text_;
  TuneSettings& settings_;
  std::size_t position_ = 0;
  bool faulted_ = false;
};

}  // namespace kestrelon::sound
