#pragma once

#include <cstdint>

namespace kestrelon::sound {

// The timer the tones count: a divisor d sounds at kTimerHz / d Hz.
inline constexpr int kTimerHz = 1193180;
// One tick of tune playback lasts this many timer cycles, about 1.7164 ms.
inline constexpr int kTickCycles = 2048;
inline constexpr double kTickMilliseconds = 1000.0 * kTickCycles / kTimerHz;

// The index of the first sample of tick n at rate samples a second, the fraction carried
// exactly.
constexpr std::int64_t TickSample(std::uint64_t ticks, unsigned rate) {
  return static_cast<std::int64_t>(ticks) * kTickCycles * rate / kTimerHz;
}

}  // namespace kestrelon::sound
