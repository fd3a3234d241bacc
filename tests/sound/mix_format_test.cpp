/*
 * Checks both directions of the mix format code: format descriptions given as raw bytes are read
 * into a MixFormat, and mono 16-bit samples are written out as frames of a given MixFormat. For
 * reading, a Description holds the fields and Bytes lays them out as they stand in memory, so that
 * tables of cases can cover accepted and refused formats without Windows headers. The writing
 * tests build their MixFormat directly and so do not depend on the reader. They compare the output
 * byte by byte, including the bytes that must stay untouched.
 */
#include "sound/mix_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrelon::sound {
namespace {

using Encoding = MixFormat::Encoding;

// The bytes of a WAVEFORMATEX (cb_size 0) or, with a subtype, of a WAVEFORMATEXTENSIBLE.
struct Description {
  // 0x0001 is integer PCM and 0x0003 is float; 0xFFFE marks the extensible form, where subtype
  // gives the encoding instead.
  std::uint16_t tag;
  std::uint16_t channels;
  std::uint32_t rate;
  // Bytes in one frame, channels * bits / 8 in a consistent description: 6 channels of 32 bits
  // make 24.
  std::uint16_t block;
  std::uint16_t bits;
  // Written only for the extensible form. It may be less than bits, as with 24 valid bits in a
  // 32-bit container.
  std::uint16_t valid_bits = 0;
  std::uint16_t subtype = 0;  // the subtype GUID's format tag
};

// Gives 18 bytes for the plain form and 40 for the extensible one.
std::vector<std::byte> Bytes(const Description& d) {
  std::vector<std::byte> out;
  const auto put = [&](std::uint32_t value, int size) {
    // Low byte first: 0xFFFE in two bytes becomes FE FF.
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
  };
  put(d.tag, 2);
  put(d.channels, 2);
  put(d.rate, 4);
  // The average bytes per second, derived here so that no case contradicts itself in this field by
  // accident: 48000 * 8 = 384000.
  put(d.rate * d.block, 4);
  put(d.block, 2);
  put(d.bits, 2);
  if (d.tag != 0xFFFE) {
    put(0, 2);
    return out;
  }
  // The size of what follows this field: 2 for the valid bits, 4 for the channel mask and 16 for
  // the GUID.
  put(22, 2);
  put(d.valid_bits, 2);
  // The mask stays the same for six channels, so the 5.1 case also shows that the reader accepts a
  // mask that names fewer speakers than there are channels.
  put(0x3, 4);  // front left and right
  put(d.subtype, 4);
  for (const unsigned char b :
       {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}) {
    out.push_back(std::byte{b});
  }
  return out;
}

TEST(MixFormatTest, ReadsTheFormatsASoundServerMixesIn) {
  struct Case {
    const char* what;
    Description description;
    unsigned rate, channels;
    Encoding encoding;
    unsigned sample_bytes;
  };
  const Case cases[] = {
      {"float stereo", {0x0003, 2, 48000, 8, 32}, 48000, 2, Encoding::kFloat, 4},
      {"16-bit PCM", {0x0001, 2, 44100, 4, 16}, 44100, 2, Encoding::kInteger, 2},
      {"16-bit PCM mono", {0x0001, 1, 22050, 2, 16}, 22050, 1, Encoding::kInteger, 2},
      {"extensible float 5.1", {0xFFFE, 6, 48000, 24, 32, 32, 3}, 48000, 6, Encoding::kFloat, 4},
      {"extensible 24 in 32", {0xFFFE, 2, 96000, 8, 32, 24, 1}, 96000, 2, Encoding::kInteger, 4},
      {"extensible packed 24", {0xFFFE, 2, 48000, 6, 24, 24, 1}, 48000, 2, Encoding::kInteger, 3},
      {"extensible 16-bit", {0xFFFE, 2, 48000, 4, 16, 16, 1}, 48000, 2, Encoding::kInteger, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<MixFormat> format = ReadMixFormat(Bytes(c.description));
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sample_rate, c.rate);
    EXPECT_EQ(format->channels, c.channels);
    EXPECT_EQ(format->encoding, c.encoding);
    // The container's size, not the valid bits: 24 valid bits in 32 still take 4 bytes.
    EXPECT_EQ(format->sample_bytes, c.sample_bytes);
  }
}

TEST(MixFormatTest, RefusesWhatItCannotWriteAndDescriptionsThatContradictThemselves) {
  struct Case {
    const char* what;
    Description description;
  };
  // Each row breaks one thing and keeps the rest consistent where it can. "No channels" has block
  // size 0, which does equal 0 * 4, so the block size check alone would let it through.
  const Case cases[] = {
      {"8-bit PCM", {0x0001, 2, 48000, 2, 8}},
      {"64-bit float", {0x0003, 2, 48000, 16, 64}},
      {"A-law", {0x0006, 1, 8000, 1, 8}},
      {"extensible AC-3 subtype", {0xFFFE, 2, 48000, 4, 16, 16, 0x0092}},
      {"block size not channels times sample", {0x0003, 2, 48000, 4, 32}},
      {"no channels", {0x0003, 0, 48000, 0, 32}},
      {"no rate", {0x0001, 2, 0, 4, 16}},
      {"bits not whole bytes", {0x0001, 1, 48000, 2, 12}},
      {"more valid bits than the container", {0xFFFE, 2, 48000, 4, 16, 24, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadMixFormat(Bytes(c.description)));
  }
  std::vector<std::byte> extensible = Bytes({0xFFFE, 2, 48000, 8, 32, 32, 3});
  // The GUID starts at byte 24, so 30 bytes cut it after its sixth byte while the size field still
  // promises all 22.
  extensible.resize(30);
  EXPECT_FALSE(ReadMixFormat(extensible)) << "extensible cut short";
  EXPECT_FALSE(ReadMixFormat(std::span(extensible).first(10))) << "shorter than any format";
}

TEST(MixFormatTest, WritesEverySampleIntoEveryChannel) {
  const std::int16_t mono[] = {0, 1, -1, 32767, -32768};
  struct Case {
    const char* what;
    MixFormat format;
    std::vector<std::uint32_t> containers;  // one a mono sample, as little-endian bits
  };
  // Integers keep the sample in the container's top bits, so 1 becomes 0x000100 in 24 bits and
  // 0x00010000 in 32. Floats are the sample divided by 32768: 1 gives 2^-15, which is 0x38000000,
  // and -32768 gives exactly -1.0.
  const Case cases[] = {
      {"float",
       {48000, 2, Encoding::kFloat, 4},
       {0x00000000, 0x38000000, 0xB8000000, 0x3F7FFE00, 0xBF800000}},
      {"16-bit", {48000, 2, Encoding::kInteger, 2}, {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000}},
      {"packed 24",
       {48000, 3, Encoding::kInteger, 3},
       {0x000000, 0x000100, 0xFFFF00, 0x7FFF00, 0x800000}},
      {"32-bit",
       {48000, 1, Encoding::kInteger, 4},
       {0x00000000, 0x00010000, 0xFFFF0000, 0x7FFF0000, 0x80000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned size = c.format.sample_bytes;
    std::vector<std::byte> expected;
    for (const std::uint32_t value : c.containers) {
      for (unsigned channel = 0; channel < c.format.channels; ++channel) {
        for (unsigned i = 0; i < size; ++i)
          expected.push_back(static_cast<std::byte>(value >> (8 * i)));
      }
    }
    // One frame more than the samples: it stays as it was.
    std::vector<std::byte> out(expected.size() + c.format.frame_bytes(), std::byte{0x5A});
    WriteFrames(mono, c.format, out);
    EXPECT_EQ(std::vector(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    for (std::size_t i = expected.size(); i < out.size(); ++i) EXPECT_EQ(out[i], std::byte{0x5A});
  }
}

TEST(MixFormatTest, WritesNoMoreFramesThanTheOutputHolds) {
  const std::int16_t mono[] = {100, 200, 300};
  const MixFormat format{48000, 2, Encoding::kInteger, 2};
  // Two whole frames of 4 bytes and one byte over, 9 in all, for three samples. The third sample
  // must be dropped, and byte 8 must not receive part of it.
  std::vector<std::byte> out(2 * format.frame_bytes() + 1, std::byte{0x5A});
  WriteFrames(mono, format, out);
  // Byte 4 starts the second frame, and 200 fits in the low byte of its first channel.
  EXPECT_EQ(out[4], std::byte{200});
  EXPECT_EQ(out[8], std::byte{0x5A});
}

}  // namespace
}  // namespace kestrelon::sound
