/*
 * Reads 16-bit PCM from WAV files and measures the sound in it. ReadWav yields the samples; the
 * other functions take mono samples and share no state. SplitRuns separates sound from silence,
 * EstimateFrequency measures one steady signal, and PitchesInOrder finds the successive tones of a
 * whole recording. Both pitch measurements rest on rising zero crossings, placed between samples
 * by linear interpolation.
 */
#include "support/wav_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrelon::testing {

namespace {
std::uint32_t Le32(const unsigned char* p) {
  // The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 would not fit
  // an int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
}  // namespace

std::optional<WavSound> ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavSound wav;
  std::size_t at = 12;
  bool have_format = false;
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    const std::uint32_t size = Le32(chunk + 4);
    // Offsets count from the chunk's start, with its 8-byte header: format tag at 8, channels at
    // 10, sample rate at 12, bits per sample at 22. The 16 bytes of the body must be in the file
    // before they are read.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 8 + 16 <= bytes.size()) {
      if (Le16(chunk + 8) != 1 || Le16(chunk + 22) != 16) return std::nullopt;  // PCM, 16 bits
      wav.channels = Le16(chunk + 10);
      wav.sample_rate = Le32(chunk + 12);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::nullopt;
      // The samples run to the end of the file, whatever size the chunk states; an odd last byte
      // is dropped.
      const std::size_t count = (bytes.size() - at - 8) / 2;
      wav.samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        wav.samples[i] = static_cast<std::int16_t>(Le16(chunk + 8 + 2 * i));
      }
      return wav;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// With min_silence 3, the samples 5 0 0 7 0 0 0 give a sounding run of 4 from 0 and a silent run
// of 3 from 4. min_silence must be at least 1, or the loop would not move on.
std::vector<SoundRun> SplitRuns(std::span<const std::int16_t> samples, std::size_t min_silence) {
  std::vector<SoundRun> runs;
  std::size_t i = 0;
  while (i < samples.size()) {
    std::size_t zeros = 0;
    while (i + zeros < samples.size() && samples[i + zeros] == 0) ++zeros;
    // Zeros that reach the end of the samples are silence however few they are.
    const bool silent = zeros >= min_silence || (i + zeros == samples.size() && zeros > 0);
    if (silent) {
      runs.push_back({false, i, zeros});
      i += zeros;
      continue;
    }
    if (runs.empty() || !runs.back().sounding) runs.push_back({true, i, 0});
    // A short stretch of zeros is taken into the sounding run whole; otherwise the run grows by
    // one sample.
    const std::size_t end = i + (zeros > 0 ? zeros : 1);
    runs.back().length = end - runs.back().start;
    i = end;
  }
  return runs;
}

std::optional<double> EstimateFrequency(std::span<const std::int16_t> samples,
                                        unsigned sample_rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double a = samples[i - 1];
      const double b = samples[i];
      // From -100 to 300 the line crosses zero a quarter of the way: -100 / -400 = 0.25. The
      // divisor cannot be 0, as a is negative and b is not.
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (crossings == 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return std::nullopt;
  // n crossings enclose n - 1 periods: 3 crossings over 200 samples at 48000 Hz give 2 * 48000 /
  // 200 = 480 Hz.
  return (crossings - 1) * static_cast<double>(sample_rate) / (last - first);
}

std::vector<double> PitchesInOrder(std::span<const std::int16_t> samples, unsigned sample_rate) {
  std::vector<std::int16_t> sound;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(sound),
               [](std::int16_t s) { return s != 0; });
  std::vector<double> crossings;  // rising, interpolated
  for (std::size_t i = 1; i < sound.size(); ++i) {
    if (sound[i - 1] < 0 && sound[i] > 0) {
      const double a = sound[i - 1];
      crossings.push_back(static_cast<double>(i - 1) + a / (a - sound[i]));
    }
  }
  // Runs of crossings whose periods agree.
  std::vector<std::vector<double>> runs;
  for (std::size_t k = 1; k < crossings.size(); ++k) {
    const double period = crossings[k] - crossings[k - 1];
    if (!runs.empty()) {
      std::vector<double>& run = runs.back();
      // A run starts with two crossings, so there is at least one period to divide by.
      const double mean = (run.back() - run.front()) / static_cast<double>(run.size() - 1);
      if (std::abs(period / mean - 1.0) < 0.02) {
        run.push_back(crossings[k]);
        continue;
      }
    }
    // The new run also takes the crossing that ended the last one, because the period that did not
    // fit lies between the two.
    runs.push_back({crossings[k - 1], crossings[k]});
  }
  struct Tone {
    double periods, samples;
  };
  std::vector<Tone> tones;
  for (const std::vector<double>& run : runs) {
    if (run.size() < 5) continue;
    // The first and last periods are left out: 5 crossings hold 4 periods, of which the 2 from
    // run[1] to run[3] are measured.
    const Tone tone{static_cast<double>(run.size() - 3), run[run.size() - 2] - run[1]};
    if (!tones.empty()) {
      Tone& last = tones.back();
      const double ratio = (tone.periods / tone.samples) / (last.periods / last.samples);
      if (std::abs(ratio - 1.0) < 0.02) {
        // Adding periods and samples weights each part by its length and leaves out the stretch
        // between the parts.
        last = {last.periods + tone.periods, last.samples + tone.samples};
        continue;
      }
    }
    tones.push_back(tone);
  }
  std::vector<double> pitches;
  for (const Tone& tone : tones) pitches.push_back(tone.periods * sample_rate / tone.samples);
  return pitches;
}

}  // namespace kestrelon::testing
