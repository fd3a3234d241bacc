#include "sound/guarded_device.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/threads.h"

namespace kestrelon::sound {

namespace {

enum class Call { kNone, kOpen, kWrite, kStop, kClose, kQuit };

// What the caller and the device's thread share. The thread keeps it alive, so that a thread
// stuck in a device call can be left behind.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  Call call = Call::kNone;  // the call waiting to run, or kNone once it has run
  std::vector<std::int16_t> samples;
  bool result = false;
  bool open = false;
  unsigned rate = 0;
  std::size_t buffer = 0;
  std::size_t period = 0;
  std::unique_ptr<AudioDevice> device;
};

void Serve(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.call != Call::kNone; });
    const Call call = s.call;
    if (call == Call::kQuit) break;
    lock.unlock();
    AudioDevice& device = *s.device;
    bool result = true;
    switch (call) {
      case Call::kOpen:
        result = device.Open();
        break;
      case Call::kWrite:
        result = device.Write(s.samples);
        break;
      case Call::kStop:
        device.Stop();
        break;
      case Call::kClose:
        device.Close();
        break;
      case Call::kNone:
      case Call::kQuit:
        break;
    }
    const bool open = device.IsOpen();
    const unsigned rate = open ? device.sample_rate() : 0;
    const std::size_t buffer = open ? device.buffer_frames() : 0;
    const std::size_t period = open ? device.period_frames() : 0;
    lock.lock();
    s.result = result;
    s.open = open;
    s.rate = rate;
    s.buffer = buffer;
    s.period = period;
    s.call = Call::kNone;
    s.changed.notify_all();
  }
  lock.unlock();
  s.device.reset();
}

class GuardedDevice final : public AudioDevice {
 public:
  GuardedDevice(std::unique_ptr<AudioDevice> device, DeviceDeadlines deadlines)
      : shared_(std::make_shared<Shared>()), deadlines_(deadlines) {
    shared_->device = std::move(device);
    worker_ = host::StartThread([shared = shared_] { Serve(shared); });
  }

  ~GuardedDevice() override {
    if (!stalled_) Run(Call::kClose, deadlines_.write);
    {
      std::lock_guard lock(shared_->mutex);
      if (!stalled_) shared_->call = Call::kQuit;
    }
    shared_->changed.notify_all();
    if (stalled_) {
      worker_.detach();  // still inside the device; it ends with the process
    } else {
      worker_.join();
    }
  }

  GuardedDevice(const GuardedDevice&) = delete;
  GuardedDevice& operator=(const GuardedDevice&) = delete;

  bool Open() override { return Run(Call::kOpen, deadlines_.open) && open_; }
  bool IsOpen() const override { return open_; }
  unsigned sample_rate() const override { return rate_; }
  std::size_t buffer_frames() const override { return buffer_; }
  std::size_t period_frames() const override { return period_; }

  bool Write(std::span<const std::int16_t> samples) override {
    if (!open_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->samples.assign(samples.begin(), samples.end());
    }
    // The first write after a stop may start the stream anew (WASAPI activates a new audio
    // client), which can take as long as an open.
    const bool restarts = stopped_;
    stopped_ = false;
    return Run(Call::kWrite, restarts ? deadlines_.open : deadlines_.write);
  }

  void Stop() override {
    if (open_) Run(Call::kStop, deadlines_.write);
    stopped_ = true;
  }
  void Close() override {
    if (open_) Run(Call::kClose, deadlines_.write);
  }

 private:
  // Runs one call on the device's thread; false when it failed or missed its deadline.
  bool Run(Call call, std::chrono::milliseconds deadline) {
    if (stalled_) return false;
    std::unique_lock lock(shared_->mutex);
    shared_->call = call;
    shared_->changed.notify_all();
    if (!shared_->changed.wait_for(lock, deadline, [&] { return shared_->call == Call::kNone; })) {
      stalled_ = true;
      open_ = false;
      return false;
    }
    open_ = shared_->open;
    rate_ = shared_->rate;
    buffer_ = shared_->buffer;
    period_ = shared_->period;
    return shared_->result;
  }

  std::shared_ptr<Shared> shared_;
  const DeviceDeadlines deadlines_;
  std::thread worker_;
  bool stalled_ = false;  // a call missed its deadline: the device is left for good
  bool stopped_ = false;  // stopped since the last write
  bool open_ = false;
  unsigned rate_ = 0;
  std::size_t buffer_ = 0;
  std::size_t period_ = 0;
};

}  // namespace

std::unique_ptr<AudioDevice> GuardDevice(std::unique_ptr<AudioDevice> device,
                                         DeviceDeadlines deadlines) {
  return std::make_unique<GuardedDevice>(std::move(device), deadlines);
}

}  // namespace kestrelon::sound
