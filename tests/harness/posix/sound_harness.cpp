// Plays the three tunes through the guarded ALSA output and writes the wall time of each
// PlayTune call to the file named by argv[1] (see support/three_tunes.h). Writes nothing to
// stdout or stderr.
#include "sound/alsa/alsa_output.h"
#include "sound/guarded_device.h"
#include "support/three_tunes.h"

using namespace kestrelon;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return testing::PlayThreeTunes(sound::GuardDevice(sound::alsa::CreateAlsaOutput()), argv[1]) ? 0
                                                                                               : 1;
}
