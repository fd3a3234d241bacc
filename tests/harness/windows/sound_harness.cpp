// Plays the three tunes through the guarded WASAPI output and writes the wall time of each
// PlayTune call to the file named by argv[1] (see support/three_tunes.h). Writes nothing to
// stdout or stderr.
#include "sound/guarded_device.h"
#include "sound/wasapi/wasapi_output.h"
#include "support/three_tunes.h"

using namespace kestrelon;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Under wine the audio engine is an ordinary thread: on a busy machine it falls behind real
  // time for longer than the usual deadlines allow, which would end the capture in silence.
  const sound::DeviceDeadlines patient{.open = 10s, .write = 5s};
  return testing::PlayThreeTunes(sound::GuardDevice(sound::wasapi::CreateWasapiOutput(), patient),
                                 argv[1])
             ? 0
             : 1;
}
