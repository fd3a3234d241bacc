/*
 * Builds a square wave from a phase counter, smooths both of its edges and scales it by a fade at
 * each end. Begin resets the phase and the sample count for an entry. Render carries both on from
 * call to call, so one entry may be split over several blocks.
 */
#include "sound/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/timer.h"

namespace kestrelon::sound {

namespace {
// The residual of a band-limited step at t periods from it, dt periods per sample.
double PolyBlep(double t, double dt) {
  // Just after the step: at t = 0 this gives -1, which takes the rising edge's +1 to 0, midway
  // between the two levels.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

double Fade(double x) {
  if (x >= 1.0) return 1.0;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}
}  // namespace

ToneRenderer::ToneRenderer(unsigned sample_rate)
    : sample_rate_(sample_rate), ramp_(std::max<std::int64_t>(1, sample_rate / 1000)) {}

void ToneRenderer::Begin(std::uint16_t divisor) {
  sounding_ = divisor != 0;
  phase_ = 0.0;
  increment_ = sounding_ ? static_cast<double>(kTimerHz) / divisor / sample_rate_ : 0.0;
  index_ = 0;
}

void ToneRenderer::Render(std::span<std::int16_t> out, std::int64_t until_end) {
  if (!sounding_) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    index_ += static_cast<std::int64_t>(out.size());
    return;
  }
  const double ramp = static_cast<double>(ramp_);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double gain = Fade(static_cast<double>(index_) / ramp);
    if (until_end != kUnknownEnd) {
      gain *= Fade(static_cast<double>(until_end - static_cast<std::int64_t>(i)) / ramp);
    }
    // The falling edge comes half a period after the rising one, so its own phase is wrapped back
    // into [0, 1): 0.7 becomes 0.2.
    double second = phase_ + 0.5;
    if (second >= 1.0) second -= 1.0;
    const double value =
        (phase_ < 0.5 ? 1.0 : -1.0) + PolyBlep(phase_, increment_) - PolyBlep(second, increment_);
    out[i] = static_cast<std::int16_t>(std::lround(value * gain * kLevel * 32767.0));
    phase_ += increment_;
    if (phase_ >= 1.0) phase_ -= 1.0;
    ++index_;
  }
}

}  // namespace kestrelon::sound
