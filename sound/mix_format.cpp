/*
 * Turns the raw bytes of a wave format description into a MixFormat, and mono samples into frames
 * of that format. ReadMixFormat accepts just the encodings WriteFrames can produce, so a format it
 * returned needs no further checks there. Both handle bytes explicitly as little-endian, whatever
 * the host's order.
 */
#include "sound/mix_format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrelon::sound {

namespace {
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
constexpr std::size_t kBaseBytes = 18;        // WAVEFORMATEX with its cbSize
constexpr std::size_t kExtensibleBytes = 22;  // what WAVEFORMATEXTENSIBLE adds
// The KSDATAFORMAT_SUBTYPE GUIDs are {tag-0000-0010-8000-00aa00389b71}: the bytes after Data1.
constexpr std::array<unsigned char, 12> kSubtypeTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Goes from the highest byte down: 80 BB 00 00 gives 0x0000BB80, 48000. The caller must have
// checked that at + size is within bytes, and size may be at most 4.
std::uint32_t Le(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = value << 8 | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

void PutLe(std::byte* out, std::uint32_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) out[i] = static_cast<std::byte>(value >> (8 * i));
}
}  // namespace

std::optional<MixFormat> ReadMixFormat(std::span<const std::byte> bytes) {
  // A plain PCM description may lack cbSize.
  if (bytes.size() < kBaseBytes - 2) return std::nullopt;
  std::uint32_t tag = Le(bytes, 0, 2);
  const unsigned channels = Le(bytes, 2, 2);
  const unsigned rate = Le(bytes, 4, 4);
  const unsigned block = Le(bytes, 12, 2);
  const unsigned bits = Le(bytes, 14, 2);
  unsigned valid_bits = bits;
  if (tag == kTagExtensible) {
    // The length check comes first, so the extension size at offset 16 is read only when it is
    // there.
    if (bytes.size() < kBaseBytes + kExtensibleBytes || Le(bytes, 16, 2) < kExtensibleBytes) {
      return std::nullopt;
    }
    valid_bits = Le(bytes, 18, 2);
    // The subtype GUID's first field replaces the extensible tag, so both layouts share the checks
    // below.
    tag = Le(bytes, 24, 4);
    if (!std::equal(kSubtypeTail.begin(), kSubtypeTail.end(), bytes.begin() + 28,
                    [](unsigned char a, std::byte b) { return std::byte{a} == b; })) {
      return std::nullopt;
    }
  }
  // Two 24-bit channels, for example, need a block of 6 bytes. In a plain description valid_bits
  // equals bits, so zero bits are refused here too.
  if (channels == 0 || rate == 0 || bits % 8 != 0 || block != channels * bits / 8 ||
      valid_bits == 0 || valid_bits > bits) {
    return std::nullopt;
  }
  MixFormat format;
  format.sample_rate = rate;
  format.channels = channels;
  format.sample_bytes = bits / 8;
  // As bits is a multiple of 8 by now, the integer range below admits exactly 16, 24 and 32.
  if (tag == kTagFloat && bits == 32) {
    format.encoding = MixFormat::Encoding::kFloat;
  } else if (tag == kTagPcm && bits >= 16 && bits <= 32) {
    format.encoding = MixFormat::Encoding::kInteger;
  } else {
    return std::nullopt;
  }
  return format;
}

void WriteFrames(std::span<const std::int16_t> mono, const MixFormat& format,
                 std::span<std::byte> out) {
  const unsigned size = format.sample_bytes;
  // A default MixFormat has empty frames, which would divide by zero below.
  if (format.frame_bytes() == 0) return;
  const std::size_t frames = std::min(mono.size(), out.size() / format.frame_bytes());
  std::byte* at = out.data();
  for (const std::int16_t sample : mono.first(frames)) {
    std::uint32_t value = 0;
    if (format.encoding == MixFormat::Encoding::kFloat) {
      // Full scale maps to -1.0 up to just under 1.0.
      const float level = static_cast<float>(sample) / 32768.0f;
      std::memcpy(&value, &level, sizeof value);
    } else {
      // The cast through uint16_t prevents sign extension: -2 in 3 bytes becomes 0xFFFE shifted by
      // 8, 0xFFFE00, written as 00 FE FF. Needs size to be at least 2.
      value = static_cast<std::uint32_t>(static_cast<std::uint16_t>(sample)) << (8 * (size - 2));
    }
    for (unsigned c = 0; c < format.channels; ++c, at += size) PutLe(at, value, size);
  }
}

}  // namespace kestrelon::sound
