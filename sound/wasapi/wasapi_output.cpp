#include "sound/wasapi/wasapi_output.h"

#include <mmdeviceapi.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "sound/mix_format.h"

namespace kestrelon::sound::wasapi {

namespace {
constexpr REFERENCE_TIME kBufferDuration = 200'000;  // 20 ms in 100 ns units
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
// A full buffer frees a period about every 10 ms; a device that frees nothing for this long
// has stalled. The guard gives up on a write sooner; this frees the device thread after it.
constexpr DWORD kWaitMilliseconds = 20;
constexpr std::chrono::milliseconds kStallLimit{500};

// One reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For the calls that hand out a new reference.
  T** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  void Reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }

 private:
  T* pointer_ = nullptr;
};

// Keeps the calling thread in the multithreaded apartment until the thread ends. A thread
// that already belongs to a single-threaded one can make the calls from there.
bool EnterComApartment() {
  struct Apartment {
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~Apartment() {
      if (SUCCEEDED(result)) CoUninitialize();
    }
  };
  thread_local const Apartment apartment;
  return SUCCEEDED(apartment.result) || apartment.result == RPC_E_CHANGED_MODE;
}

HRESULT DefaultEndpointClient(IAudioClient** client) {
  ComRef<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.ReceiveVoid());
  if (FAILED(hr)) return hr;
  ComRef<IMMDevice> endpoint;
  hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.Receive());
  if (FAILED(hr)) return hr;
  return endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                            reinterpret_cast<void**>(client));
}

class WasapiOutput final : public AudioDevice {
 public:
  explicit WasapiOutput(AudioClientSource source) : source_(std::move(source)) {}
  ~WasapiOutput() override { Close(); }
  WasapiOutput(const WasapiOutput&) = delete;
  WasapiOutput& operator=(const WasapiOutput&) = delete;

  bool Open() override {
    Close();
    if (!EnterComApartment()) return false;
    if (!Activate()) {
      Close();
      return false;
    }
    open_ = true;
    return true;
  }

  bool IsOpen() const override { return open_; }
  unsigned sample_rate() const override { return format_.sample_rate; }
  std::size_t buffer_frames() const override { return buffer_frames_; }
  std::size_t period_frames() const override { return period_frames_; }

  bool Write(std::span<const std::int16_t> samples) override {
    if (!open_) return false;
    if (!render_ && !Reactivate()) {
      Close();
      return false;
    }
    auto progress = std::chrono::steady_clock::now();
    while (!samples.empty()) {
      UINT32 padding = 0;
      if (FAILED(client_->GetCurrentPadding(&padding))) break;
      const UINT32 room = padding < buffer_frames_ ? buffer_frames_ - padding : 0;
      if (room > 0) {
        const UINT32 frames = std::min<std::size_t>(room, samples.size());
        BYTE* data = nullptr;
        if (FAILED(render_->GetBuffer(frames, &data))) break;
        WriteFrames(samples.first(frames), format_,
                    std::span(reinterpret_cast<std::byte*>(data),
                              std::size_t{frames} * format_.frame_bytes()));
        if (FAILED(render_->ReleaseBuffer(frames, 0))) break;
        samples = samples.subspan(frames);
        progress = std::chrono::steady_clock::now();
        continue;
      }
      // The stream starts once its buffer is full, which bounds the delay to the sound: the
      // samples come no faster than real time.
      if (!started_) {
        if (FAILED(client_->Start())) break;
        started_ = true;
        continue;
      }
      WaitForSingleObject(event_, kWaitMilliseconds);
      if (std::chrono::steady_clock::now() - progress > kStallLimit) break;
    }
    if (!samples.empty()) {
      Close();
      return false;
    }
    return true;
  }

  // The audio client is let go until the next write: a stopped stream left open keeps the audio
  // engine serving it for as long as no tune plays. Activating it again took 0.6 ms under wine.
  void Stop() override {
    if (!render_) return;
    if (FAILED(client_->Stop()) || FAILED(client_->Reset())) {
      Close();
      return;
    }
    Release();
  }

  void Close() override {
    Release();
    open_ = false;
    format_ = {};
    buffer_frames_ = 0;
    period_frames_ = 0;
  }

 private:
  void Release() {
    // A thread that did not open the device may be the one that lets it go.
    EnterComApartment();
    render_.Reset();
    client_.Reset();
    if (event_ != nullptr) CloseHandle(event_);
    event_ = nullptr;
    started_ = false;
  }

  // A new audio client after a stop; false when the endpoint has gone or its format has changed,
  // since the samples come at the rate it had.
  bool Reactivate() {
    const MixFormat format = format_;
    const UINT32 buffer = buffer_frames_;
    const std::size_t period = period_frames_;
    if (!EnterComApartment() || !Activate()) return false;
    return format_.sample_rate == format.sample_rate && format_.channels == format.channels &&
           format_.encoding == format.encoding && format_.sample_bytes == format.sample_bytes &&
           buffer_frames_ == buffer && period_frames_ == period;
  }

  bool Activate() {
    if (FAILED(source_(client_.Receive())) || !client_) return false;
    WAVEFORMATEX* mix = nullptr;
    if (FAILED(client_->GetMixFormat(&mix)) || mix == nullptr) return false;
    const std::unique_ptr<WAVEFORMATEX, void (*)(void*)> owned(mix, CoTaskMemFree);
    const std::optional<MixFormat> format = ReadMixFormat(
        std::span(reinterpret_cast<const std::byte*>(mix), sizeof(WAVEFORMATEX) + mix->cbSize));
    if (!format) return false;
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) return false;
    UINT32 buffer = 0;
    REFERENCE_TIME period = 0;
    if (FAILED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                   kBufferDuration, 0, mix, nullptr)) ||
        FAILED(client_->SetEventHandle(event_)) || FAILED(client_->GetBufferSize(&buffer)) ||
        FAILED(client_->GetDevicePeriod(&period, nullptr)) ||
        FAILED(client_->GetService(__uuidof(IAudioRenderClient), render_.ReceiveVoid())) ||
        !render_ || buffer == 0) {
      return false;
    }
    format_ = *format;
    buffer_frames_ = buffer;
    const auto period_frames = period * format_.sample_rate / kUnitsPerSecond;
    period_frames_ = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max<REFERENCE_TIME>(period_frames, 1)), 1, buffer_frames_);
    return true;
  }

  AudioClientSource source_;
  ComRef<IAudioClient> client_;
  bool open_ = false;
  ComRef<IAudioRenderClient> render_;  // set while a stream is active: from Open or a write to Stop
  HANDLE event_ = nullptr;             // set when the device has read a period
  bool started_ = false;
  MixFormat format_;
  UINT32 buffer_frames_ = 0;
  std::size_t period_frames_ = 0;
};
}  // namespace

std::unique_ptr<AudioDevice> CreateWasapiOutput() {
  return CreateWasapiOutput(DefaultEndpointClient);
}

std::unique_ptr<AudioDevice> CreateWasapiOutput(AudioClientSource source) {
  return std::make_unique<WasapiOutput>(std::move(source));
}

}  // namespace kestrelon::sound::wasapi
