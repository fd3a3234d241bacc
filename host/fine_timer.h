#pragma once

namespace kestrelon::host {

// Asks for the platform's finest timer for as long as any FineTimer lives, so that short timed
// waits keep their time where the default tick is coarse (on Windows about 15.6 ms, and on
// older versions the finer tick is the whole system's, at a cost in power). Held while a
// measurement or a tune runs, never at the prompt. Counted, from any thread.
class FineTimer {
 public:
  // The platform's call: true to raise the timer, false to give it back.
  using Platform = void (*)(bool fine);

  FineTimer();
  ~FineTimer();
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

  // Installs the platform's call (nullptr: none), giving back a timer the old one raised and
  // raising the new one if a FineTimer lives.
  static void SetPlatform(Platform platform);
  // For a way out: gives the timer back now; holds taken or released later change nothing.
  static void ReleaseForExit();
  // How many FineTimers live.
  static int Holds();
};

}  // namespace kestrelon::host
