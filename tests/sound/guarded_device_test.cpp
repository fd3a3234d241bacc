#include "sound/guarded_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
// Long enough that a call which does not wait ends well within it on a busy machine.
constexpr DeviceDeadlines kPatient{500ms, 500ms};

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

TEST(GuardedDeviceTest, ACallThatHangsFailsAtItsDeadlineAndTheDeviceIsLeft) {
  struct Case {
    const char* what;
    bool hang_open, hang_write;
  };
  const Case cases[] = {{"open", true, false}, {"the fourth write", false, true}};
  const std::int16_t samples[240] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto gate = std::make_shared<Gate>();
    gate->hang_open = c.hang_open;
    gate->hang_write = c.hang_write;
    {
      auto device = GuardDevice(std::make_unique<GatedDevice>(gate), kPatient);
      const Ms open = Time([&] { EXPECT_EQ(device->Open(), !c.hang_open); });
      Ms failed = open;
      if (!c.hang_open) {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(device->Write(samples));
        failed = Time([&] { EXPECT_FALSE(device->Write(samples)); });
      }
      // Not before the deadline; a busy machine may add to it.
      EXPECT_GE(failed, kPatient.open - 1ms);
      EXPECT_LT(failed, 4 * kPatient.open);
      EXPECT_FALSE(device->IsOpen());
      // No second wait, which would take the whole deadline: the device is left for good.
      EXPECT_LT(Time([&] { EXPECT_FALSE(device->Open()); }), kPatient.open);
      EXPECT_LT(Time([&] { EXPECT_FALSE(device->Write(samples)); }), kPatient.write);
    }
    gate->Release();  // the left thread finishes its call and stays parked
  }
}

// A device whose first write after a stop starts the stream anew, as WASAPI's new audio client
// does, and takes longer than a write's deadline for it.
class RestartingDevice final : public AudioDevice {
 public:
  bool Open() override { return open_ = true; }
  bool IsOpen() const override { return open_; }
  unsigned sample_rate() const override { return 48000; }
  std::size_t buffer_frames() const override { return 960; }
  std::size_t period_frames() const override { return 240; }
  bool Write(std::span<const std::int16_t>) override {
    if (stopped_) std::this_thread::sleep_for(300ms);
    stopped_ = false;
    return true;
  }
  void Stop() override { stopped_ = true; }
  void Close() override { open_ = false; }

 private:
  bool open_ = false;
  bool stopped_ = false;
};

TEST(GuardedDeviceTest, TheFirstWriteAfterAStopHasTheDeadlineOfAnOpen) {
  auto device = GuardDevice(std::make_unique<RestartingDevice>(), {2000ms, 100ms});
  ASSERT_TRUE(device->Open());
  const std::int16_t samples[240] = {};
  EXPECT_TRUE(device->Write(samples));
  for (int tune = 0; tune < 2; ++tune) {
    device->Stop();
    EXPECT_TRUE(device->Write(samples)) << "the restart of tune " << tune;
    EXPECT_TRUE(device->Write(samples));
    EXPECT_TRUE(device->IsOpen());
  }
}

}  // namespace
}  // namespace kestrelon::sound
