#pragma once

#include <chrono>
#include <memory>

#include "sound/audio_device.h"

namespace kestrelon::sound {

// How long a device call may take before the device counts as stalled.
struct DeviceDeadlines {
  std::chrono::milliseconds open{500};
  // Writes are paced to real time, so one blocks for a fraction of the 20 ms buffer; a stall
  // found within this keeps the tune's timing, the missed ticks running at once.
  std::chrono::milliseconds write{100};
};

// Runs every call of device on a thread of its own and waits for it only until its deadline.
// A call that misses it (a plugin blocked on a FIFO nobody reads, a stalled server) leaves
// the device for good: from then on it is closed, so the tunes keep their timing in silence.
std::unique_ptr<AudioDevice> GuardDevice(std::unique_ptr<AudioDevice> device,
                                         DeviceDeadlines deadlines = {});

}  // namespace kestrelon::sound
