#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrelon::testing {

// 16-bit PCM as a WAV file holds it; the header's length fields are not trusted, the file's
// size is.
struct WavSound {
  unsigned sample_rate = 0;
  unsigned channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};
std::optional<WavSound> ReadWav(const std::string& path);

// A stretch of sound, or of silence (zero samples only).
struct SoundRun {
  bool sounding = false;
  std::size_t start = 0;  // sample index
  std::size_t length = 0;
};

// Splits mono samples into alternating sounding and silent runs. Zero runs shorter than
// min_silence (a square wave can land on zero) count as sound.
std::vector<SoundRun> SplitRuns(std::span<const std::int16_t> samples, std::size_t min_silence);

// The frequency of a periodic signal from its rising zero crossings, interpolated between
// samples; nullopt with fewer than two crossings.
std::optional<double> EstimateFrequency(std::span<const std::int16_t> samples,
                                        unsigned sample_rate);

// The pitch of each tone in mono samples, in order, whatever silence lies within or between
// them: the zero samples are left out, so that a tone that a mixer split with silence (wine's,
// falling behind on a busy machine, fills in silence) joins up again in phase. A tone is a run
// of four or more periods within 2% of each other, measured without its first and last period
// (its fades); tones of one pitch next to each other count as one.
std::vector<double> PitchesInOrder(std::span<const std::int16_t> samples, unsigned sample_rate);

}  // namespace kestrelon::testing
