/*
 * Parses a music string into notes and works out their pitch and timing in integers. Next loops
 * over the commands: settings are applied through the caller's TuneSettings, so they outlast the
 * reader, and a letter from A to G ends the loop with a filled note. Peek and ReadNumber share
 * position_, which a fault leaves on the character to blame.
 */
#include "sound/tune_notation.h"

#include <algorithm>
#include <array>

#include "sound/timer.h"

namespace kestrelon::sound {

namespace {
constexpr int kTopOctave = 6;
constexpr int kMaxLength = 64;
constexpr std::array<int, 12> kOctave6 = {4186, 4435, 4699, 4978, 5274, 5588,
                                          5920, 6272, 6645, 7040, 7459, 7902};
// Semitone of A..G within an octave.
constexpr std::array<int, 7> kLetterSemitone = {9, 11, 0, 2, 4, 5, 7};
// Large enough to be out of every range, small enough never to overflow.
constexpr int kNumberCeiling = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int NoteFrequency(int semitone, int octave) {
  const int divisor = 1 << (kTopOctave - octave);
  // Each octave down halves the top one, and adding half the divisor rounds to nearest: C in
  // octave 4 is (4186 + 2) / 4 = 1047.
  return (kOctave6[static_cast<std::size_t>(semitone)] + divisor / 2) / divisor;
}

std::uint16_t ToneDivisor(int frequency) {
  return static_cast<std::uint16_t>(std::min(kTimerHz / frequency, 65535));
}

NoteEntries NoteDurations(int tempo, int length) {
  // At tempo 120 a quarter note is 96000 / 480 = 200 units, 175 sounding and 25 silent. A very
  // short note still sounds for 1 unit, but below 8 units its silent part is 0.
  const int whole = 96000 / (tempo * length);
  NoteEntries entries;
  entries.sounding = static_cast<std::uint16_t>(std::clamp(whole * 7 / 8, 1, 65535));
  entries.silent = static_cast<std::uint16_t>(std::min(whole / 8, 65535));
  return entries;
}

// Moves position_ past blanks but leaves the character itself unread, so callers must advance over
// it.
char TuneReader::Peek() {
  while (position_ < text_.size() && IsBlank(text_[position_])) ++position_;
  if (position_ == text_.size()) return 0;
  const char c = text_[position_];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<int> TuneReader::ReadNumber() {
  if (!IsDigit(Peek())) return std::nullopt;
  int value = 0;
  // Peek skips blanks here too, so "1 6" reads as 16. Capping at each digit keeps a long number
  // from overflowing while leaving it out of range.
  while (IsDigit(Peek())) {
    value = std::min(value * 10 + (text_[position_] - '0'), kNumberCeiling);
    ++position_;
  }
  return value;
}

TuneReader::Step TuneReader::Next(NoteEntries* note) {
  if (faulted_) return Step::kFault;
  for (;;) {
    const char command = Peek();
    if (command == 0) return Step::kEnd;
    const std::size_t command_at = position_;
    ++position_;
    switch (command) {
      case 'L':
      case 'O': {
        const int high = command == 'L' ? kMaxLength : kTopOctave;
        const int low = command == 'L' ? 1 : 0;
        // Skips blanks first so that number_at marks the number itself; a fault in "L 99" then
        // points at the first 9.
        Peek();
        const std::size_t number_at = position_;
        const std::optional<int> n = ReadNumber();
        if (!n || *n < low || *n > high) {
          position_ = number_at;
          faulted_ = true;
          return Step::kFault;
        }
        (command == 'L' ? settings_.length : settings_.octave) = *n;
        break;
      }
      case '>':
        settings_.octave = std::min(settings_.octave + 1, kTopOctave);
        break;
      case '<':
        settings_.octave = std::max(settings_.octave - 1, 0);
        break;
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G': {
        int semitone = kLetterSemitone[static_cast<std::size_t>(command - 'A')];
        const char accidental = Peek();
        if (accidental == '#' || accidental == '+' || accidental == '-') {
          const bool sharp = accidental != '-';
          // B and E sharp, C and F flat do not exist.
          const bool exists =
              sharp ? (command != 'B' && command != 'E') : (command != 'C' && command != 'F');
          // Refusing these keeps semitone within the 0 to 11 that kOctave6 holds. position_ is
          // still on the accidental, which becomes the faulty character.
          if (!exists) {
            faulted_ = true;
            return Step::kFault;
          }
          semitone += sharp ? 1 : -1;
          ++position_;
        }
        // A number after the note overrides the length for this note alone; settings_ keeps its
        // default.
        int length = settings_.length;
        Peek();
        const std::size_t number_at = position_;
        if (const std::optional<int> n = ReadNumber()) {
          if (*n < 1 || *n > kMaxLength) {
            position_ = number_at;
            faulted_ = true;
            return Step::kFault;
          }
          length = *n;
        }
        *note = NoteDurations(settings_.tempo, length);
        // Set after the durations, because that assignment replaces the whole struct, divisor
        // included.
        note->divisor = ToneDivisor(NoteFrequency(semitone, settings_.octave));
        return Step::kNote;
      }
      default:
        // Steps back onto the unknown command, already passed above.
        position_ = command_at;
        faulted_ = true;
        return Step::kFault;
    }
  }
}

}  // namespace kestrelon::sound
