// End to end through the installed alsa-lib: the harness plays the three tunes through the
// system player, with a private HOME whose .asoundrc chooses what "default" is.
#include "sound/alsa/alsa_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/three_tunes.h"
#include "support/wav_analysis.h"

// POSIX leaves it to the program to declare this; RunHarness copies the test's own environment
// from it.
extern char** environ;

namespace kestrelon::sound {
namespace {

namespace fs = std::filesystem;

using testing::kHeardNotes;

using testing::HarnessRun;

// Each test gets a fresh directory that serves as the harness's HOME and holds the configuration,
// the call times, the output and any recording. TearDown deletes it with all its content.
class AlsaEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestrelon-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Writes asoundrc into the private HOME, runs the harness to its end and gathers its exit
  // status, printed output and call times. If the harness cannot start or hangs, the failure is
  // recorded without ending the test, and the run comes back without its files read.
  HarnessRun RunHarness(const std::string& asoundrc) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // harness starts. Opening it truncates, so a later call in the same test replaces the
    // configuration.
    std::ofstream(home_ / ".asoundrc") << asoundrc;
    const fs::path times = home_ / "times.txt";
    const fs::path output = home_ / "output.txt";

    std::vector<std::string> env_strings = {"HOME=" + home_.string(),
                                            "XDG_CONFIG_HOME=" + home_.string()};
    // The caller's HOME and XDG_CONFIG_HOME are dropped so that each name appears once, with the
    // private value. ALSA_ variables go too, since alsa-lib reads some of them to find its
    // configuration.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=") &&
          !entry.starts_with("ALSA_")) {
        env_strings.emplace_back(entry);
      }
    }
    std::vector<char*> env;
    // These pointers reach into the strings of env_strings, which must not grow from here on: a
    // reallocation would leave them dangling.
    for (std::string& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string program = std::string(KESTRELON_HARNESS_DIR) + "/sound_harness";
    std::string times_arg = times.string();
    char* argv[] = {program.data(), times_arg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The actions run in the order they were added, so descriptor 1 is already the file when 2 is
    // made a copy of it. Anything alsa-lib prints to stderr therefore lands in run.output as well.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success, and does not search PATH.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    HarnessRun run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return run;
    }
    // The tunes take about a second; a hang must not hang the test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon and reaps the child.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the harness hung";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A harness killed by a signal has no exit code; -1 makes the tests' check for 0 fail.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    testing::ReadHarnessFiles(output, times, run);
    return run;
  }

  fs::path home_;
};

TEST_F(AlsaEndToEndTest, TheFilePluginCapturesTheTunesInPitchAndTime) {
  const fs::path wav_path = home_ / "out.wav";
  const HarnessRun run = RunHarness("pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                    wav_path.string() + "\"\n  format \"wav\"\n}\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(testing::CheckCallTimes(run.call_ms), "");

  const std::optional<testing::WavSound> wav = testing::ReadWav(wav_path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->channels, 1u);
  const double rate = wav->sample_rate;
  // Sound and silence alternate from the first note on: note n is run 2n and the gap after it run
  // 2n + 1, so the fourth note (n = 3) is run 6 and its gap run 7.
  const std::vector<testing::SoundRun> runs =
      testing::SplitRuns(wav->samples, static_cast<std::size_t>(rate / 1000));
  ASSERT_GE(runs.size(), 2 * std::size(kHeardNotes) - 1);
  ASSERT_TRUE(runs[0].sounding);
  const auto ms = [&](std::size_t samples) { return static_cast<double>(samples) * 1000.0 / rate; };
  for (std::size_t n = 0; n < std::size(kHeardNotes); ++n) {
    SCOPED_TRACE("note " + std::to_string(n + 1));
    const testing::SoundRun& note = runs[2 * n];
    ASSERT_TRUE(note.sounding);
    // The pitch from the note's middle, clear of its fades.
    const auto fade = static_cast<std::size_t>(rate / 500);
    const std::span<const std::int16_t> middle =
        std::span(wav->samples).subspan(note.start + fade, note.length - 2 * fade);
    const std::optional<double> hz = testing::EstimateFrequency(middle, wav->sample_rate);
    ASSERT_TRUE(hz);
    // A ratio, so the tolerance is 0.2 percent at every pitch: 440 Hz would pass from 439.12 to
    // 440.88.
    EXPECT_NEAR(*hz / kHeardNotes[n].hz, 1.0, 0.002);
    EXPECT_NEAR(ms(note.length), kHeardNotes[n].sounding_ms, 1.5);
    if (2 * n + 1 < runs.size()) {
      const testing::SoundRun& gap = runs[2 * n + 1];
      // After a tune's last note the silence goes on until the next tune.
      const bool last_of_tune = n == 4 || n == 9 || n == 12;
      if (last_of_tune) {
        EXPECT_GE(ms(gap.length), kHeardNotes[n].silent_ms - 1.5);
      } else {
        EXPECT_NEAR(ms(gap.length), kHeardNotes[n].silent_ms, 1.5);
      }
    }
  }
  // The silence after the last note may be recorded or not, so N notes give 2N - 1 or 2N runs.
  // More would mean a note broken up or a stray sound.
  EXPECT_LE(runs.size(), 2 * std::size(kHeardNotes));
}

TEST_F(AlsaEndToEndTest, WithoutAUsableDeviceTheTimingHoldsInSilence) {
  struct Case {
    const char* what;
    const char* asoundrc;
  };
  // The first two leave no device to open. In the third the plugin's file is /dev/full, which
  // opens normally but refuses written data as if the disk were full.
  const Case cases[] = {
      {"no such card", "pcm.!default { type hw; card \"kestrelon_no_card\" }\n"},
      {"no such device", "pcm.!default \"kestrelon_no_device\"\n"},
      // Every write fails after the first few: the device dies in the middle of the tune.
      {"failing mid-run",
       "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/full\"; format \"raw\" }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HarnessRun run = RunHarness(c.asoundrc);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    // The same check of the call times as with a working device: losing the sound must not shorten
    // or stretch the calls.
    EXPECT_EQ(testing::CheckCallTimes(run.call_ms), "");
  }
}

}  // namespace
}  // namespace kestrelon::sound
