// Terminal bytes in chunks, with an Esc timeout between some of them. The first byte of each
// chunk gives its length (low 6 bits), whether the terminal turns out 8-bit before it (bit 6:
// from then on its bytes are single characters) and whether the reader's timer fires after it
// (bit 7).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "host/keys/key_decoder.h"
#include "host/keys/pc_keys.h"

using kestrelon::host::DecodedInput;
using kestrelon::host::KeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder decoder;
  DecodedInput out;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    const std::uint8_t control = rest[0];
    rest = rest.subspan(1);
    const std::size_t length = std::min<std::size_t>(control & 0x3F, rest.size());
    if (control & 0x40) decoder.SetEightBit(true);
    decoder.Feed(rest.first(length), out);
    rest = rest.subspan(length);
    if (control & 0x80) {
      decoder.Timeout(out);
      if (decoder.HasPartial()) std::abort();  // the timer always resolves a partial sequence
    }
    for (const auto& key : out.keys) {
      // A key without a character code is always one of the PC's special keys.
      if (key.code == 0 && !kestrelon::host::IsSpecialKeyScan(key.scan)) std::abort();
    }
    out.Clear();
  }
  return 0;
}
