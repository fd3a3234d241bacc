#pragma once

#include <cstdint>
#include <span>

namespace kestrelon::sound {

// Turns the engine's tones into band-limited (PolyBLEP) square-wave samples at a quarter of
// full scale. Each tone starts at zero phase and fades in and out over about 1 ms so its edges
// do not click; silence is zero samples.
class ToneRenderer {
 public:
  static constexpr double kLevel = 0.25;
  static constexpr std::int64_t kUnknownEnd = -1;

  explicit ToneRenderer(unsigned sample_rate);

  // A new entry starts with the next sample: a tone by its divisor, or silence (0).
  void Begin(std::uint16_t divisor);
  // The next samples of the entry. until_end is the number of samples from the first of these
  // to the entry's end, or kUnknownEnd while the end is more than a fade away.
  void Render(std::span<std::int16_t> out, std::int64_t until_end);

  unsigned sample_rate() const { return sample_rate_; }

 private:
  unsigned sample_rate_;
  std::int64_t ramp_;  // fade length in samples
  bool sounding_ = false;
  double phase_ = 0.0;      // in periods, [0, 1)
  double increment_ = 0.0;  // periods per sample
  std::int64_t index_ = 0;  // samples since the entry began
};

}  // namespace kestrelon::sound
