/*
 * Plays tunes through TunePlayerCore on hand-stepped ticks, so durations are exact tick counts and
 * not measured times. A Rig joins the player to the shared playback state, a ticker that records
 * the tone of each tick, and a terminal that keeps what is written to it. Runs folds the recorded
 * tones into stretches of equal pitch for comparison. PlayTune can return before its last note has
 * sounded, so a test calls RunToIdle before it looks at a whole tune.
 */
#include "sound/tune_player_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program/tunes.h"
#include "sound/timer.h"
#include "support/manual_ticker.h"
#include "support/test_host.h"

namespace kestrelon::sound {
namespace {

using testing::ProcessExited;

using program::kTune1;
using program::kTune2;
using program::kTune3;

class RecordingTerminal final : public host::TerminalOutput {
 public:
  void Write(std::string_view bytes) override { written += bytes; }
  Size GetSize() const override { return {}; }
  bool IsTerminal() const override { return true; }
  void AddRestoreSequence(std::string_view) override {}
  void SetResizeHandler(std::function<void()>) override {}
  std::string written;
};

// A stretch of ticks with one tone (0: silence).
struct ToneRun {
  std::uint16_t divisor;
  std::size_t ticks;
  bool operator==(const ToneRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ToneRun& run) {
  return out << "{" << run.divisor << " x" << run.ticks << "}";
}

// A tick count can serve as from, because the ticker records one tone per tick. A new run starts
// at 0 ticks and is counted at once, so {5423, 5423, 0} gives {5423 x2} and {0 x1}. Equal notes
// with no silence between them would merge.
std::vector<ToneRun> Runs(const std::vector<std::uint16_t>& tones, std::size_t from = 0) {
  std::vector<ToneRun> runs;
  for (std::size_t i = from; i < tones.size(); ++i) {
    if (runs.empty() || runs.back().divisor != tones[i]) runs.push_back({tones[i], 0});
    ++runs.back().ticks;
  }
  return runs;
}

// The player on ticks stepped by hand, over a host whose unhandled errors end the "process".
struct Rig {
  // The order of these members matters: the state is built from the tone, the ticker from both,
  // and the player from the host, terminal, state and ticker.
  testing::TestHost t;
  RecordingTerminal terminal;
  ToneState tone;
  PlaybackState state{tone};
  testing::ManualTicker ticker{state, tone};
  TunePlayerCore player{t.host, terminal, state, ticker};

  // Plays text from idle; returns the ticks the call took.
  std::size_t Play(std::string_view text) {
    const std::size_t before = ticker.ticks();
    player.PlayTune(text);
    return ticker.ticks() - before;
  }
};

TEST(TunePlayerCoreTest, TheThreeTunesTickByTick) {
  struct Note {
    int tune;
    double heard_hz;
    std::size_t sounding, silent;
  };
  const Note table[] = {
      {1, 220.02, 33, 4},  {1, 494.07, 33, 4}, {1, 988.55, 33, 4},  {1, 494.07, 33, 4},
      {1, 220.02, 33, 4},  {2, 131.00, 33, 4}, {2, 262.01, 33, 4},  {2, 523.10, 33, 4},
      {2, 262.01, 33, 4},  {2, 131.00, 33, 4}, {3, 1047.57, 25, 3}, {3, 880.58, 25, 3},
      {3, 1047.57, 25, 3},
  };
  struct Tune {
    const char* text;
    std::size_t call_ticks, total_ticks;
  };
  // A note of tune 1 takes 33 + 4 = 37 ticks, so five take 185. The call returns on the last
  // sounding tick of the next-to-last note, 3 * 37 + 32 = 143; for tune 3 that is 28 + 24 = 52 of
  // 84.
  const Tune tunes[] = {{kTune1, 143, 185}, {kTune2, 143, 185}, {kTune3, 52, 84}};

  Rig rig;
  // Runs on through all three tunes, since the table is sorted by tune. They share one Rig because
  // settings must carry over from each tune to the next.
  std::size_t next_note = 0;
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(tunes[t].text);
    const std::size_t start = rig.ticker.ticks();
    EXPECT_EQ(rig.Play(tunes[t].text), tunes[t].call_ticks);
    EXPECT_TRUE(rig.state.engine.Playing());  // the rest sounds on
    rig.ticker.RunToIdle();
    EXPECT_EQ(rig.ticker.ticks() - start, tunes[t].total_ticks);

    const std::vector<ToneRun> runs = Runs(rig.ticker.tones(), start);
    std::size_t r = 0;
    for (; next_note < std::size(table) && table[next_note].tune == t + 1; ++next_note) {
      const Note& note = table[next_note];
      ASSERT_LT(r + 1, runs.size());
      ASSERT_NE(runs[r].divisor, 0);
      EXPECT_NEAR(static_cast<double>(kTimerHz) / runs[r].divisor, note.heard_hz, 0.005)
          << "note " << next_note;
      EXPECT_EQ(runs[r].ticks, note.sounding) << "note " << next_note;
      EXPECT_EQ(runs[r + 1], (ToneRun{0, note.silent})) << "note " << next_note;
      r += 2;
    }
    EXPECT_EQ(r, runs.size());
  }
  // Tune 2 played at length 30 from tune 1; afterwards octave 4 and length 40.
  EXPECT_EQ(rig.player.settings().length, 40);
  EXPECT_EQ(rig.player.settings().octave, 4);
}

TEST(TunePlayerCoreTest, AFullQueueStartsPlaybackAndTheCallWaitsForRoom) {
  Rig rig;
  std::string text = "L64";
  const std::string letters = "CDEFGAB";
  for (int i = 0; i < 30; ++i) text += letters[i % 7];  // 60 entries, the queue holds 38
  std::size_t most_queued = 0;
  std::size_t ticks_while_reading = 0;
  // The hook looks at the queue on each tick, including those that pass inside PlayTune. Sixty
  // entries do not fit into 38 places, so the queue must be seen full while the rest of the text
  // waits, and must never hold more.
  rig.ticker.on_tick = [&](std::size_t) {
    std::lock_guard lock(rig.state.mutex);
    most_queued = std::max(most_queued, rig.state.engine.queued());
    if (rig.state.engine.queued() == TuneEngine::kCapacity) ++ticks_while_reading;
  };
  // Each note lasts 15 + 1 ticks; the call ends on the next-to-last note's last sounding tick.
  EXPECT_EQ(rig.Play(text), 28u * 16 + 14);
  EXPECT_EQ(most_queued, TuneEngine::kCapacity);
  EXPECT_GT(ticks_while_reading, 0u);
  EXPECT_EQ(rig.ticker.starts(), 1);
  rig.ticker.RunToIdle();

  const std::vector<ToneRun> runs = Runs(rig.ticker.tones());
  ASSERT_EQ(runs.size(), 60u);
  for (std::size_t i = 0; i < 30; ++i) {
    TuneSettings s{120, 64, 4};
    const std::string letter(1, letters[i % 7]);
    TuneReader reader(letter, s);
    NoteEntries n;
    ASSERT_EQ(reader.Next(&n), TuneReader::Step::kNote);
    EXPECT_EQ(runs[2 * i], (ToneRun{n.divisor, 15})) << i;
    EXPECT_EQ(runs[2 * i + 1], (ToneRun{0, 1})) << i;
  }
}

TEST(TunePlayerCoreTest, ACallWhileATuneSoundsAppendsWithoutABreak) {
  Rig rig;
  rig.Play(kTune1);
  // Note 5 of tune 1 and the new note are both still to start: the call ends on the last
  // sounding tick of note 5, which starts at 148.
  EXPECT_EQ(rig.Play("C"), 148u + 32 - 143);
  rig.ticker.RunToIdle();
  const std::vector<ToneRun> runs = Runs(rig.ticker.tones());
  ASSERT_EQ(runs.size(), 12u);
  EXPECT_EQ(runs[9], (ToneRun{0, 4}));
  EXPECT_EQ(runs[10], (ToneRun{9108, 33}));  // O1 C at length 30
  EXPECT_EQ(runs[11], (ToneRun{0, 4}));
  EXPECT_EQ(rig.ticker.starts(), 1);
}

TEST(TunePlayerCoreTest, BeepWaitsForTheLastEntryThenRings) {
  Rig rig;
  rig.player.Beep();  // idle: at once
  EXPECT_EQ(rig.terminal.written, "\a");
  EXPECT_EQ(rig.ticker.ticks(), 0u);

  rig.Play(kTune1);
  // The beep waits out the closing silence too: all 185 ticks are over when the second bell is
  // written, although PlayTune had returned at 143.
  rig.player.Beep();
  EXPECT_EQ(rig.terminal.written, "\a\a");
  EXPECT_EQ(rig.ticker.ticks(), 185u);
  EXPECT_FALSE(rig.state.engine.Playing());
}

TEST(TunePlayerCoreTest, ResetSilencesMidNoteAndRestoresTheDefaults) {
  Rig rig;
  rig.Play(kTune1);
  // The call returned at tick 143; ten more lead to 153, five into the last note, which starts at
  // 148.
  rig.ticker.Step(10);  // into note 5
  ASSERT_EQ(rig.tone.divisor(), 5423);
  rig.player.ResetTunePlayer();
  EXPECT_EQ(rig.tone.divisor(), 0);
  EXPECT_FALSE(rig.state.engine.Playing());
  EXPECT_EQ(rig.state.engine.queued(), 0u);
  EXPECT_EQ(rig.ticker.cuts(), 1);
  EXPECT_EQ(rig.player.settings().length, 4);
  EXPECT_EQ(rig.player.settings().octave, 4);
  rig.ticker.Step(5);
  EXPECT_EQ(Runs(rig.ticker.tones(), 153), (std::vector<ToneRun>{{0, 5}}));

  // The next tune sounds the same as from a fresh start.
  Rig fresh;
  fresh.Play("C");
  const std::size_t start = rig.ticker.ticks();
  rig.Play("C");
  EXPECT_EQ(Runs(rig.ticker.tones(), start), Runs(fresh.ticker.tones()));
}

TEST(TunePlayerCoreTest, ResetReleasesAWaitingCall) {
  Rig rig;
  // The reset comes from inside the waiting call, at tick 50 of the 143 it would take. The call
  // must return at that very tick, as the notes it waits for will not sound.
  rig.ticker.on_tick = [&](std::size_t ticks) {
    if (ticks == 50) rig.player.ResetTunePlayer();
  };
  EXPECT_EQ(rig.Play(kTune1), 50u);
  EXPECT_FALSE(rig.state.engine.Playing());
  EXPECT_EQ(rig.tone.divisor(), 0);
}

TEST(TunePlayerCoreTest, SettingsOnlyOrEmptyEndAtOnceAndTheSettingsHold) {
  Rig rig;
  EXPECT_EQ(rig.Play(""), 0u);
  EXPECT_EQ(rig.Play("L8 O2"), 0u);
  EXPECT_EQ(rig.Play(" "), 0u);
  EXPECT_EQ(rig.ticker.starts(), 0);
  // Uses the length and octave left by the earlier calls. A queued unit lasts one and a half
  // ticks, rounded down, so 87 units become 130 ticks and 12 become 18.
  rig.Play("C");
  rig.ticker.RunToIdle();
  // O2 C is 262 Hz; length 8 gives b = 100: 87 and 12 queued units.
  EXPECT_EQ(Runs(rig.ticker.tones()), (std::vector<ToneRun>{{4554, 130}, {0, 18}}));
}

TEST(TunePlayerCoreTest, OctaveStepsStopAtTheEnds) {
  Rig rig;
  rig.Play("O6>L64C O0<C");
  rig.ticker.RunToIdle();
  EXPECT_EQ(Runs(rig.ticker.tones()),
            (std::vector<ToneRun>{{285, 15}, {0, 1}, {18356, 15}, {0, 1}}));
  EXPECT_EQ(rig.player.settings().octave, 0);
}

TEST(TunePlayerCoreTest, AFaultEndsTheCallWithErrorFiveAndWhatCameBeforePlays) {
  struct Case {
    const char* text;
    std::vector<std::uint16_t> played;  // divisors of the notes before the fault
  };
  // The faulty note is not played, nor is anything after it: B# and F- leave nothing, and D C- E
  // leaves only D.
  const Case cases[] = {
      {"L64 C D X E", {1139, 1015}}, {"L64 C L0 D", {1139}},
      {"L64 C O7 D", {1139}},        {"L64 B# C", {}},
      {"L64 C E+", {1139}},          {"L64 G C -", {760}},
      {"L64 D C- E", {1015}},        {"L64 F-", {}},
      {"L64 C A65", {1139}},         {"L64 CD O", {1139, 1015}},
      {"L64 C T120 D", {1139}},      {"L", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rig rig;
    try {
      rig.player.PlayTune(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ProcessExited& exited) {
      EXPECT_EQ(exited.status, 0);
    }
    EXPECT_EQ(rig.ticker.ticks(), 0u);  // the call did not wait
    rig.ticker.RunToIdle();
    std::vector<std::uint16_t> played;
    for (const ToneRun& run : Runs(rig.ticker.tones())) {
      if (run.divisor != 0) played.push_back(run.divisor);
    }
    EXPECT_EQ(played, c.played);
  }
}

TEST(TunePlayerCoreTest, AnErrorAfterAResetHookRunsWithTheLockFree) {
  // The release hooks run on the way out of an unhandled error, and one of them is the player's
  // own reset.
  Rig rig;
  // The reset runs while PlayTune is still on its way out. Were the error raised with the playback
  // lock held, a reset that needs the lock could not go on. The single cut shows that the hook
  // ran.
  rig.t.host.AddReleaseHook([&] { rig.player.ResetTunePlayer(); });
  EXPECT_THROW(rig.player.PlayTune("L64 C X"), ProcessExited);
  EXPECT_FALSE(rig.state.engine.Playing());
  EXPECT_EQ(rig.ticker.cuts(), 1);
}

}  // namespace
}  // namespace kestrelon::sound
