// Any text through the tune reader: it never crashes, never reads past the text, and every
// note it yields is within the player's ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sound/tune_notation.h"

using kestrelon::sound::NoteEntries;
using kestrelon::sound::TuneReader;
using kestrelon::sound::TuneSettings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TuneSettings settings;
  TuneReader reader(text, settings);
  std::size_t steps = 0;
  for (;;) {
    NoteEntries note;
    const TuneReader::Step step = reader.Next(&note);
    if (reader.position() > text.size()) std::abort();
    if (settings.length < 1 || settings.length > 64) std::abort();
    if (settings.octave < 0 || settings.octave > 6) std::abort();
    if (step != TuneReader::Step::kNote) break;
    if (note.divisor == 0 || note.sounding == 0) std::abort();
    if (++steps > size) std::abort();  // every note consumes at least one character
  }
  return 0;
}
