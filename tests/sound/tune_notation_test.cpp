/*
 * Checks how tune text becomes notes, from the arithmetic up to whole strings. The first tests fix
 * the whole-hertz frequencies and the split of a note into sound and silence. ReadAll then drives
 * a TuneReader to the end of the text or the first fault, and the remaining tests compare the
 * notes, the stopping position and the settings it gathers with tables of expected values.
 */
#include "sound/tune_notation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrelon::sound {
namespace {

struct Read {
  std::vector<NoteEntries> notes;
  bool fault = false;
  std::size_t position = 0;  // where reading stopped
  TuneSettings settings;
};

// The settings are a copy of the caller's, and the reader changes that copy as it reads, so they
// are taken over only after the loop. A note cut short by a fault is not stored.
Read ReadAll(std::string_view text, TuneSettings settings = {}) {
  Read read;
  TuneReader reader(text, settings);
  NoteEntries note;
  for (;;) {
    const TuneReader::Step step = reader.Next(&note);
    if (step == TuneReader::Step::kNote) {
      read.notes.push_back(note);
      continue;
    }
    read.fault = step == TuneReader::Step::kFault;
    break;
  }
  read.position = reader.position();
  read.settings = settings;
  return read;
}

TEST(NoteFrequencyTest, OctaveSixTableHalvedAndRoundedHalfUp) {
  struct Case {
    int semitone, octave, hz;
  };
  // Each octave below 6 halves the table value, and only the end result is rounded: 4186 / 64
  // gives 65, where rounding at every halving would give 66. The exact half, 4186 / 4 = 1046.5,
  // goes up to 1047.
  const Case cases[] = {
      {0, 6, 4186}, {11, 6, 7902}, {9, 2, 440}, {0, 2, 262},  {0, 1, 131},  // 130.8125
      {11, 2, 494},                                                         // 493.875
      {9, 1, 220},  {0, 0, 65},    {1, 0, 69},  {11, 0, 123}, {9, 3, 880}, {0, 4, 1047},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteFrequency(c.semitone, c.octave), c.hz) << c.semitone << " O" << c.octave;
  }
}

TEST(NoteDurationsTest, SevenEighthsSoundingOneEighthSilent) {
  struct Case {
    int length;
    int sounding, silent;
  };
  // At tempo 120 a whole note is 800 units, so length 30 gives b = 26. Seven eighths and one
  // eighth of it are each rounded down, to 22 and 3, and the unit lost that way is not made up.
  const Case cases[] = {{30, 22, 3}, {40, 17, 2}, {4, 175, 25}, {1, 700, 100}, {64, 10, 1}};
  for (const Case& c : cases) {
    const NoteEntries n = NoteDurations(120, c.length);
    EXPECT_EQ(n.sounding, c.sounding) << "L" << c.length;
    EXPECT_EQ(n.silent, c.silent) << "L" << c.length;
  }
  EXPECT_EQ(NoteDurations(32767, 64).sounding, 1);  // b = 0 still sounds one unit
  EXPECT_EQ(NoteDurations(32767, 64).silent, 0);
}

TEST(TuneReaderTest, ReadsNotesLengthsAndOctaves) {
  struct Case {
    const char* text;
    std::vector<std::uint16_t> divisors;
    std::vector<std::uint16_t> soundings;
    int length, octave;  // settings afterwards
  };
  const Case cases[] = {
      {"L30 O1 A>B>B<B<A", {5423, 2415, 1207, 2415, 5423}, {22, 22, 22, 22, 22}, 30, 1},
      {"l 3 0 o 1 a", {5423}, {22}, 30, 1},  // small letters, blanks even between digits
      {"\tL\t4\t0O4C<A>C", {1139, 1355, 1139}, {17, 17, 17}, 40, 4},
      {"", {}, {}, 4, 4},
      {"L8 O2", {}, {}, 8, 2},
      {"O6>>C", {285}, {175}, 4, 6},    // ">" at 6 changes nothing
      {"O0<<C", {18356}, {175}, 4, 0},  // "<" at 0 changes nothing
      {"C#D+E-G-", {1075, 958, 958, 806}, {175, 175, 175, 175}, 4, 4},
      {"C8 D 16 E", {1139, 1015, 904}, {87, 43, 175}, 4, 4},  // a note's own length
      {"C#64", {1075}, {10}, 4, 4},
      {"L64O0C L1O6B", {18356, 150}, {10, 700}, 1, 6},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(c.text);
    EXPECT_FALSE(read.fault) << c.text;
    std::vector<std::uint16_t> divisors, soundings;
    for (const NoteEntries& n : read.notes) {
      divisors.push_back(n.divisor);
      soundings.push_back(n.sounding);
    }
    EXPECT_EQ(divisors, c.divisors) << c.text;
    EXPECT_EQ(soundings, c.soundings) << c.text;
    EXPECT_EQ(read.settings.length, c.length) << c.text;
    EXPECT_EQ(read.settings.octave, c.octave) << c.text;
  }
}

TEST(TuneReaderTest, FaultsStopAtTheFaultyCharacter) {
  struct Case {
    const char* text;
    std::size_t notes;     // read before the fault
    std::size_t position;  // of the faulty character
  };
  // A bad number is reported at its first digit, a missing one at whatever stands there instead or
  // at the end of the text. C## still yields one note, because C# is complete before the second
  // sharp, while CB# loses its B. A line break is no blank, though a tab is.
  const Case cases[] = {
      {"X", 0, 0},      {"C D X E", 2, 4}, {"L0", 0, 1},  {"L65", 0, 1},
      {"L 99 C", 0, 2}, {"O7", 0, 1},      {"L", 0, 1},   {"O C", 0, 2},
      {"O", 0, 1},      {"CB#", 1, 2},     {"E+", 0, 1},  {"C-", 0, 1},
      {"F -", 0, 2},    {"A0", 0, 1},      {"A65", 0, 1}, {"N1", 0, 0},
      {"T120", 0, 0},   {"P4", 0, 0},      {"C.", 1, 1},  {"1", 0, 0},
      {"MN", 0, 0},     {"C;D", 1, 1},     {"C##", 1, 2}, {"L99999999999", 0, 1},
      {"H", 0, 0},      {"C\nD", 1, 1},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(c.text);
    EXPECT_TRUE(read.fault) << c.text;
    EXPECT_EQ(read.notes.size(), c.notes) << c.text;
    EXPECT_EQ(read.position, c.position) << c.text;
  }
}

TEST(TuneReaderTest, SettingsBeforeAFaultStayApplied) {
  const Read read = ReadAll("L8 O2 C X O5");
  EXPECT_TRUE(read.fault);
  EXPECT_EQ(read.settings.length, 8);
  EXPECT_EQ(read.settings.octave, 2);
}

}  // namespace
}  // namespace kestrelon::sound
