#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrelon::sound {

// A sample format a sound server mixes in, as a WAVEFORMATEX describes it.
struct MixFormat {
  enum class Encoding { kInteger, kFloat };
  unsigned sample_rate = 0;
  unsigned channels = 0;
  Encoding encoding = Encoding::kInteger;
  unsigned sample_bytes = 0;  // one channel's container: 2, 3 or 4 bytes; 4 for float
  unsigned frame_bytes() const { return channels * sample_bytes; }
};

// Reads the little-endian bytes of a WAVEFORMATEX, or of the WAVEFORMATEXTENSIBLE that starts
// with one. Only 16-, 24- and 32-bit integer and 32-bit float samples can be written; any
// other format, or a description that contradicts itself, gives nullopt.
std::optional<MixFormat> ReadMixFormat(std::span<const std::byte> bytes);

// Writes each mono sample as one frame of format, the same value in every channel, as many as
// out has room for. Integer containers hold the sample in their top bits, so a 24-bit-in-32
// format gets the same bytes as a 32-bit one.
void WriteFrames(std::span<const std::int16_t> mono, const MixFormat& format,
                 std::span<std::byte> out);

}  // namespace kestrelon::sound
