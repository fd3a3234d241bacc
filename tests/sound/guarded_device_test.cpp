#include "sound/guarded_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "sound/timer.h"
#include "sound/tune_player.h"
#include "support/null_devices.h"
#include "support/test_host.h"

namespace kestrelon::sound {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

// A device whose calls can be made to hang until the test lets them go.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool hang_open = false;
  bool hang_write = false;
  bool released = false;
  std::atomic<int> writes{0};

  void Pass(bool hang) {
    std::unique_lock lock(mutex);
    if (hang) opened.wait(lock, [&] { return released; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    opened.notify_all();
  }
};

class GatedDevice final : public AudioDevice {
 public:
  // Shares the gate: a thread left inside a call may still be leaving it after the test.
  explicit GatedDevice(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  bool Open() override {
    gate_->Pass(gate_->hang_open);
    open_ = true;
    return true;
  }
  bool IsOpen() const override { return open_; }
  unsigned sample_rate() const override { return 48000; }
  std::size_t buffer_frames() const override { return 960; }
  std::size_t period_frames() const override { return 240; }
  bool Write(std::span<const std::int16_t>) override {
    gate_->Pass(gate_->hang_write && gate_->writes.fetch_add(1) >= 3);
    return true;
  }
  void Stop() override {}
  void Close() override { open_ = false; }

 private:
  std::shared_ptr<Gate> gate_;
  bool open_ = false;
};

constexpr DeviceDeadlines kShort{100ms, 100ms};

template <typename F>
Ms Time(F call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

TEST(GuardedDeviceTest, CallsGoThroughWhileTheDeviceAnswers) {
  auto gate = std::make_shared<Gate>();
  auto device = GuardDevice(std::make_unique<GatedDevice>(gate), kShort);
  ASSERT_TRUE(device->Open());
  EXPECT_EQ(device->sample_rate(), 48000u);
  EXPECT_EQ(device->period_frames(), 240u);
  const std::int16_t samples[240] = {};
  EXPECT_TRUE(device->Write(samples));
  device->Close();
  EXPECT_FALSE(device->IsOpen());
}

TEST(GuardedDeviceTest, AnOpenThatHangsFailsAtItsDeadlineAndTheDeviceIsLeft) {
  auto gate = std::make_shared<Gate>();
  gate->hang_open = true;
  {
    auto device = GuardDevice(std::make_unique<GatedDevice>(gate), kShort);
    EXPECT_LT(Time([&] { EXPECT_FALSE(device->Open()); }).count(), 2000);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_LT(Time([&] { EXPECT_FALSE(device->Open()); }).count(), 50);  // no second wait
  }
  gate->Release();  // the left thread finishes its call and stays parked
}

TEST(GuardedDeviceTest, ATuneOnADeviceThatStallsMidTuneKeepsItsTimingInSilence) {
  // The fourth write stalls, 7 ms into the tune. The stall is longer than the lateness a busy
  // machine may add (under wine each wait of the threads is a call to its one server process, which
  // parallel tests keep busy), so that a stall added to the tune cannot pass for lateness; the
  // call returns well after the stall.
  constexpr DeviceDeadlines kLongWrite{100ms, 300ms};
  constexpr double kLateness = 200;
  auto gate = std::make_shared<Gate>();
  gate->hang_write = true;
  testing::TestHost t;
  testing::NullTerminal bell;
  {
    auto player = CreateTunePlayer(t.host, bell,
                                   GuardDevice(std::make_unique<GatedDevice>(gate), kLongWrite));
    const Ms call = Time([&] { player->PlayTune("L4 C C"); });
    // 448 ms on time: the ticks missed while the write stalled run at once after it.
    EXPECT_GE(call.count(), 261 * kTickMilliseconds - 0.5);
    EXPECT_LE(call.count(), 261 * kTickMilliseconds + kLateness);
    EXPECT_GE(gate->writes.load(), 4);
    player->Beep();
  }
  gate->Release();
}

}  // namespace
}  // namespace kestrelon::sound
