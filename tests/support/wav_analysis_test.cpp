/*
 * Checks PitchesInOrder on notes made by the program's own ToneRenderer, so that the fades are the
 * real ones. Note makes a tone, Append strings tones together, and Split cuts silence into the
 * result as a lagging mixer would. The expected pitch of a note is the timer's rate over its
 * divisor.
 */
#include "support/wav_analysis.h"

#include <gtest/gtest.h>

#include <vector>

#include "sound/timer.h"
#include "sound/tone_renderer.h"

namespace kestrelon::testing {
namespace {

constexpr unsigned kRate = 48000;

// One note as the renderer makes it: fades at both ends.
std::vector<std::int16_t> Note(std::uint16_t divisor, std::size_t length) {
  sound::ToneRenderer renderer(kRate);
  renderer.Begin(divisor);
  std::vector<std::int16_t> samples(length);
  renderer.Render(samples, static_cast<std::int64_t>(length));
  return samples;
}

void Append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& samples) {
  to.insert(to.end(), samples.begin(), samples.end());
}

// Silence of length every so often, as a mixer that falls behind fills it in.
std::vector<std::int16_t> Split(const std::vector<std::int16_t>& samples, std::size_t every,
                                std::size_t length) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The silence goes in before the sample and replaces none: with every at 240 it stands before
    // samples 239, 479 and so on.
    if (i % every == every - 1) out.insert(out.end(), length, 0);
    out.push_back(samples[i]);
  }
  return out;
}

TEST(PitchesInOrderTest, EachNoteOnceInOrderHoweverSilenceSplitsIt) {
  // 131, 1047 and 262 Hz for 56.6, 42.9 and 56.6 ms, with gaps between.
  const std::uint16_t divisors[] = {9108, 1139, 4554};
  const std::size_t lengths[] = {2718, 2058, 2718};
  std::vector<std::int16_t> tune;
  for (std::size_t n = 0; n < 3; ++n) {
    Append(tune, Note(divisors[n], lengths[n]));
    tune.insert(tune.end(), 331, 0);
  }
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
  };
  // At 48000 Hz, 240 samples are 5 ms and 82 are about 1.7 ms. A period of the 131 Hz note is
  // about 366 samples, so both splits cut into single periods of it.
  const Case cases[] = {
      {"whole", tune},
      {"split every 5 ms", Split(tune, 240, 400)},
      {"split every 2 ms", Split(tune, 82, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> pitches = PitchesInOrder(c.samples, kRate);
    // Stops here on a wrong count, because the loop below indexes three pitches.
    ASSERT_EQ(pitches.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
      // The ratio may be off by 0.02%, far less than the 2% within which periods are grouped.
      EXPECT_NEAR(pitches[n] / (sound::kTimerHz / static_cast<double>(divisors[n])), 1.0, 0.0002)
          << n;
    }
  }
}

// Two equal notes with a gap merge into one pitch, since the gap's zeros are dropped; zeros alone
// leave no crossing to measure.
TEST(PitchesInOrderTest, NeighboursOfOnePitchAreOneNoteAndSilenceIsNone) {
  std::vector<std::int16_t> samples = Note(2415, 2000);
  samples.insert(samples.end(), 500, 0);
  Append(samples, Note(2415, 2000));
  EXPECT_EQ(PitchesInOrder(samples, kRate).size(), 1u);
  EXPECT_TRUE(PitchesInOrder(std::vector<std::int16_t>(5000, 0), kRate).empty());
}

}  // namespace
}  // namespace kestrelon::testing
