#include "sound/tone_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "sound/timer.h"
#include "support/wav_analysis.h"

namespace kestrelon::sound {
namespace {

constexpr unsigned kRate = 48000;
constexpr int kFullLevel = 8192;  // a quarter of full scale

std::vector<std::int16_t> RenderEntry(std::uint16_t divisor, std::size_t length) {
  ToneRenderer renderer(kRate);
  renderer.Begin(divisor);
  std::vector<std::int16_t> samples(length);
  // As the playback thread does: in pieces, the end known only in the last one.
  const std::size_t head = length > 100 ? length - 100 : 0;
  renderer.Render(std::span(samples).first(head), ToneRenderer::kUnknownEnd);
  renderer.Render(std::span(samples).subspan(head), static_cast<std::int64_t>(length - head));
  return samples;
}

// Magnitude of one frequency in a Hann-windowed signal, relative to full scale.
double Magnitude(std::span<const std::int16_t> samples, double hz) {
  double re = 0.0, im = 0.0;
  const double n = static_cast<double>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
    const double angle = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += w * samples[i] * std::cos(angle);
    im += w * samples[i] * std::sin(angle);
  }
  return std::hypot(re, im) / (n / 4) / 32768.0;
}

TEST(ToneRendererTest, SoundsExactlyTheDivisorsFrequency) {
  for (const std::uint16_t divisor : {18356, 9108, 5423, 1207, 285, 150}) {
    const std::vector<std::int16_t> samples = RenderEntry(divisor, kRate / 5);
    const std::span<const std::int16_t> inner = std::span(samples).subspan(200, kRate / 5 - 400);
    const std::optional<double> hz = testing::EstimateFrequency(inner, kRate);
    ASSERT_TRUE(hz) << divisor;
    EXPECT_NEAR(*hz / (static_cast<double>(kTimerHz) / divisor), 1.0, 0.0002) << divisor;
  }
}

TEST(ToneRendererTest, AQuarterOfFullScaleFadingInAndOutFromZero) {
  const std::vector<std::int16_t> samples = RenderEntry(2415, 2719);
  EXPECT_EQ(samples.front(), 0);
  EXPECT_LT(std::abs(samples.back()), 20);
  const auto peak = std::max_element(samples.begin(), samples.end(),
                                     [](int a, int b) { return std::abs(a) < std::abs(b); });
  EXPECT_LE(std::abs(*peak), kFullLevel);
  EXPECT_GE(std::abs(*peak), kFullLevel * 95 / 100);
  // The level climbs and falls over about a millisecond, not at once.
  for (std::size_t i = 1; i < 12; ++i) {
    EXPECT_LT(std::abs(samples[i]), kFullLevel / 5) << i;
    EXPECT_LT(std::abs(samples[samples.size() - i]), kFullLevel / 5) << i;
  }
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // No step bigger than the wave's own edge.
    EXPECT_LE(std::abs(samples[i] - samples[i - 1]), 2 * kFullLevel) << i;
  }
}

TEST(ToneRendererTest, SilenceIsZeroSamples) {
  ToneRenderer renderer(kRate);
  renderer.Begin(2415);
  std::vector<std::int16_t> samples(500, 1);
  renderer.Render(samples, ToneRenderer::kUnknownEnd);
  renderer.Begin(0);
  renderer.Render(samples, ToneRenderer::kUnknownEnd);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int s) { return s == 0; }));
}

TEST(ToneRendererTest, HarmonicsAboveHalfTheRateDoNotFoldBackLoudly) {
  // O6 B, 7954 Hz: a naive square's 5th harmonic (39770 Hz) would fold back to 8230 Hz at a
  // fifth of the fundamental.
  const std::vector<std::int16_t> samples = RenderEntry(150, kRate / 4);
  const std::span<const std::int16_t> inner = std::span(samples).subspan(1000, 8192);
  const double fundamental = Magnitude(inner, static_cast<double>(kTimerHz) / 150);
  const double folded = Magnitude(inner, kRate - 5 * static_cast<double>(kTimerHz) / 150);
  EXPECT_GT(fundamental, 0.2);
  EXPECT_LT(folded / fundamental, 0.03);
}

}  // namespace
}  // namespace kestrelon::sound
