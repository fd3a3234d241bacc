// The WASAPI output against an audio client of the test's own, which records every call and
// plays the buffer out as fast as the device polls it; then end to end under wine, whose
// audio driver plays into an ALSA file device that the test's .asoundrc names.
#include "sound/wasapi/wasapi_output.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "sound/guarded_device.h"
#include "sound/mix_format.h"
#include "support/three_tunes.h"
#include "support/wav_analysis.h"

namespace kestrelon::sound::wasapi {
namespace {

using namespace std::chrono_literals;

// At 48000 Hz this is 20 ms, two device periods. The fake reports this size at other rates as
// well, so a test can count in frames whatever the mix format is.
constexpr UINT32 kBufferFrames = 960;
constexpr REFERENCE_TIME kDevicePeriod = 100000;  // 10 ms

// What the fake client does and what was done to it. Every member under mutex.
struct Endpoint {
  std::mutex mutex;
  std::vector<std::byte> mix;  // the WAVEFORMATEX(TENSIBLE) GetMixFormat hands out
  // Bytes of one frame over all channels, 8 for stereo float. The render client sizes its buffers
  // by it, so it must match mix; UseMix sets the two together, and a test that changes mix alone
  // has to keep the frame size.
  unsigned frame_bytes = 0;

  // Faults.
  HRESULT activate_result = S_OK;
  HRESULT initialize_result = S_OK;
  HRESULT service_result = S_OK;
  // Counted down by each successful GetBuffer and left at 0, so with 3 the fourth call fails and
  // so does each one after it until a test sets a new value. A negative count is not touched.
  int buffers_before_invalidated = -1;  // GetBuffer calls that succeed; -1: all
  bool plays = true;                    // false: a stalled device that plays nothing

  // Calls.
  int live_objects = 0;
  // This and the periodicity of -1 below are values that the format test does not expect, so its
  // checks fail if Initialize is never called.
  AUDCLNT_SHAREMODE share_mode = AUDCLNT_SHAREMODE_EXCLUSIVE;
  DWORD stream_flags = 0;
  REFERENCE_TIME buffer_duration = 0;
  REFERENCE_TIME periodicity = -1;
  std::vector<std::byte> initialized_format;
  HANDLE event = nullptr;
  int starts = 0;
  int stops = 0;
  int resets = 0;
  bool started = false;
  UINT32 padding = 0;
  // Filled when the render client releases a buffer, not when the padding drains, so a Reset takes
  // nothing out of it. It also outlives the client objects; a test that wants only a later tune
  // clears it first.
  std::vector<std::byte> played;  // every frame the device released, in order
  // The thread of every Initialize and GetCurrentPadding, and its apartment.
  std::vector<DWORD> threads;
  std::vector<APTTYPE> apartments;
  std::vector<APTTYPEQUALIFIER> qualifiers;
};

// The caller must already hold the endpoint's mutex. A thread without COM is noted as
// APTTYPE_CURRENT, which can never pass for the multithreaded apartment. The three lists grow
// together, so one index describes one call.
void NoteThread(Endpoint& e) {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) type = APTTYPE_CURRENT;
  e.threads.push_back(GetCurrentThreadId());
  e.apartments.push_back(type);
  e.qualifiers.push_back(qualifier);
}

// Reference counting shared by the two fake COM objects. An object is born with one reference,
// which belongs to whoever receives the pointer, and deletes itself when the last is released. The
// endpoint counts the living objects, so a test sees a forgotten Release as a live_objects above
// 0. Each object also shares ownership of the endpoint, which therefore outlasts it.
template <class Interface>
class FakeObject : public Interface {
 public:
  explicit FakeObject(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {
    std::lock_guard lock(endpoint_->mutex);
    ++endpoint_->live_objects;
  }
  virtual ~FakeObject() {
    // The last Release ends up here and takes the mutex, so no one may release an object while
    // holding it.
    std::lock_guard lock(endpoint_->mutex);
    --endpoint_->live_objects;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, with its counter, is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  std::shared_ptr<Endpoint> endpoint_;

 private:
  std::atomic<ULONG> references_{1};
};

class FakeRenderClient final : public FakeObject<IAudioRenderClient> {
 public:
  using FakeObject::FakeObject;
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    std::lock_guard lock(endpoint_->mutex);
    Endpoint& e = *endpoint_;
    if (e.buffers_before_invalidated == 0) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (e.buffers_before_invalidated > 0) --e.buffers_before_invalidated;
    // Only the part of the buffer that is not waiting to be played can be handed out: with 480
    // frames of padding, a request for 481 fails. A writer that misjudges the room is thus refused
    // and does not overwrite anything unnoticed.
    if (frames > kBufferFrames - e.padding) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // The filler makes bytes that the writer leaves untouched show up in played, where zeros could
    // pass for silence.
    scratch_.assign(std::size_t{frames} * e.frame_bytes, std::byte{0xCD});
    *data = reinterpret_cast<BYTE*>(scratch_.data());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override {
    std::lock_guard lock(endpoint_->mutex);
    Endpoint& e = *endpoint_;
    // Stricter than WASAPI, which also accepts fewer frames than were requested: here the count
    // must be exactly that of the last GetBuffer.
    if (std::size_t{frames} * e.frame_bytes != scratch_.size()) return E_INVALIDARG;
    e.played.insert(e.played.end(), scratch_.begin(), scratch_.end());
    e.padding += frames;
    return S_OK;
  }

 private:
  std::vector<std::byte> scratch_;
};

class FakeAudioClient final : public FakeObject<IAudioClient> {
 public:
  using FakeObject::FakeObject;
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                       LPCGUID) override {
    std::lock_guard lock(endpoint_->mutex);
    Endpoint& e = *endpoint_;
    NoteThread(e);
    e.share_mode = mode;
    e.stream_flags = flags;
    e.buffer_duration = duration;
    e.periodicity = periodicity;
    const auto* bytes = reinterpret_cast<const std::byte*>(format);
    // The format is longer than its base struct when cbSize says so. An extensible one is 18 + 22
    // = 40 bytes, and all of them must be kept for the comparison with the mix format.
    e.initialized_format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
    return e.initialize_result;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    *frames = kBufferFrames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    *latency = kDevicePeriod;
    return S_OK;
  }
  // A started device plays a period each time it is asked.
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    std::lock_guard lock(endpoint_->mutex);
    Endpoint& e = *endpoint_;
    NoteThread(e);
    // Asking for the padding is what makes time pass here. A started device drops up to 480 frames
    // per call and signals the event, so a writer that waits on the event wakes: 960 frames become
    // 480, and the answer already shows the new room. With plays false the padding stays and no
    // signal comes. The event handle must be set before the stream starts.
    if (e.started && e.plays && e.padding > 0) {
      e.padding -= std::min<UINT32>(e.padding, kBufferFrames / 2);
      SetEvent(e.event);
    }
    *frames = e.padding;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                              WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    std::lock_guard lock(endpoint_->mutex);
    // Allocated with CoTaskMemAlloc because GetMixFormat's caller has to free the result with
    // CoTaskMemFree. The bytes are copied afresh on each call, so a test can change the format
    // between two openings.
    void* copy = CoTaskMemAlloc(endpoint_->mix.size());
    std::memcpy(copy, endpoint_->mix.data(), endpoint_->mix.size());
    *format = static_cast<WAVEFORMATEX*>(copy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* period,
                                            REFERENCE_TIME* minimum) override {
    if (period != nullptr) *period = kDevicePeriod;
    if (minimum != nullptr) *minimum = kDevicePeriod / 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    std::lock_guard lock(endpoint_->mutex);
    ++endpoint_->starts;
    endpoint_->started = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard lock(endpoint_->mutex);
    ++endpoint_->stops;
    endpoint_->started = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard lock(endpoint_->mutex);
    // As in WASAPI, a running stream cannot be reset, so the output has to call Stop first. Stop
    // leaves the padding as it is; only this call empties the buffer.
    if (endpoint_->started) return AUDCLNT_E_NOT_STOPPED;
    ++endpoint_->resets;
    endpoint_->padding = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    std::lock_guard lock(endpoint_->mutex);
    // Only the handle is stored. It stays the property of the output, which must keep it open for
    // as long as the stream may signal it.
    endpoint_->event = event;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
    *out = nullptr;
    {
      // The lock ends with this block because the constructor of FakeRenderClient takes the same
      // mutex, which is not recursive; holding it any longer would deadlock.
      std::lock_guard lock(endpoint_->mutex);
      if (FAILED(endpoint_->service_result)) return endpoint_->service_result;
    }
    if (iid != __uuidof(IAudioRenderClient)) return E_NOINTERFACE;
    *out = static_cast<IAudioRenderClient*>(new FakeRenderClient(endpoint_));
    return S_OK;
  }
};

// A mix format's bytes: plain, or extensible when valid_bits is set.
std::vector<std::byte> Mix(WORD tag, WORD channels, DWORD rate, WORD bits, WORD valid_bits = 0) {
  WAVEFORMATEXTENSIBLE format{};
  WAVEFORMATEX& base = format.Format;
  base.wFormatTag = valid_bits == 0 ? tag : WAVE_FORMAT_EXTENSIBLE;
  base.nChannels = channels;
  base.nSamplesPerSec = rate;
  base.wBitsPerSample = bits;
  base.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  base.nAvgBytesPerSec = rate * base.nBlockAlign;
  base.cbSize = valid_bits == 0 ? 0 : sizeof(format) - sizeof(base);
  format.Samples.wValidBitsPerSample = valid_bits;
  format.dwChannelMask = channels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT : 0;
  format.SubFormat = {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  const auto* bytes = reinterpret_cast<const std::byte*>(&format);
  // Copies just the part that counts. For a plain format cbSize is 0, so the extension fields
  // filled in above are cut off.
  return {bytes, bytes + sizeof(base) + base.cbSize};
}

class WasapiOutputTest : public ::testing::Test {
 protected:
  // Keeps the endpoint's bytes, its frame size and the format_ used for expected data in step. The
  // mix must be one that ReadMixFormat accepts. It takes no lock, so it has to run before a device
  // uses the endpoint.
  void UseMix(std::vector<std::byte> mix) {
    const std::optional<MixFormat> format = ReadMixFormat(mix);
    ASSERT_TRUE(format);
    format_ = *format;
    endpoint_->frame_bytes = format->frame_bytes();
    endpoint_->mix = std::move(mix);
  }
  void SetUp() override { UseMix(Mix(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32)); }

  AudioClientSource Source() {
    // The lambda holds its own share of the endpoint, so a device keeps the one it was made with
    // even after a test puts a new one into endpoint_. Each call makes a new client, whose first
    // reference goes to the caller.
    return [endpoint = endpoint_](IAudioClient** client) {
      if (FAILED(endpoint->activate_result)) return endpoint->activate_result;
      *client = new FakeAudioClient(endpoint);
      return S_OK;
    };
  }

  // What the device gets for these samples in the mix format.
  std::vector<std::byte> Frames(std::span<const std::int16_t> samples) const {
    std::vector<std::byte> out(samples.size() * format_.frame_bytes());
    // Expected bytes come from WriteFrames, so comparing them with played checks the delivery and
    // order of frames for a format, not the sample conversion itself.
    WriteFrames(samples, format_, out);
    return out;
  }

  std::shared_ptr<Endpoint> endpoint_ = std::make_shared<Endpoint>();
  MixFormat format_;
};

// Neighbouring samples differ by one, so a lost, repeated or misplaced sample changes the result.
// Starting at -1000, the values stay within 16 bits for up to 33768 samples.
std::vector<std::int16_t> Ramp(std::size_t length) {
  std::vector<std::int16_t> samples(length);
  std::iota(samples.begin(), samples.end(), std::int16_t{-1000});
  return samples;
}

TEST_F(WasapiOutputTest, WritesEverySampleInTheMixFormatOfTheEndpoint) {
  struct Case {
    const char* what;
    std::vector<std::byte> mix;
    unsigned rate;
  };
  const Case cases[] = {
      {"float", Mix(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), 48000},
      {"16-bit PCM", Mix(WAVE_FORMAT_PCM, 2, 44100, 16), 44100},
      {"extensible float 5.1", Mix(WAVE_FORMAT_IEEE_FLOAT, 6, 48000, 32, 32), 48000},
      {"extensible 16-bit mono", Mix(WAVE_FORMAT_PCM, 1, 32000, 16, 16), 32000},
      {"extensible 24 in 32", Mix(WAVE_FORMAT_PCM, 2, 96000, 32, 24), 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new endpoint for each case, so calls and frames recorded for the last format do not count
    // for this one.
    endpoint_ = std::make_shared<Endpoint>();
    UseMix(c.mix);
    const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
    ASSERT_TRUE(device->Open());
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->sample_rate(), c.rate);
    EXPECT_EQ(device->buffer_frames(), kBufferFrames);
    EXPECT_EQ(device->period_frames(), c.rate / 100);
    {
      // The lock must be gone again before the writes below, since the fake client takes the same
      // mutex in its own calls.
      std::lock_guard lock(endpoint_->mutex);
      EXPECT_EQ(endpoint_->share_mode, AUDCLNT_SHAREMODE_SHARED);
      EXPECT_EQ(endpoint_->stream_flags, DWORD{AUDCLNT_STREAMFLAGS_EVENTCALLBACK});
      EXPECT_EQ(endpoint_->buffer_duration, 200000) << "20 ms";
      EXPECT_EQ(endpoint_->periodicity, 0);
      EXPECT_EQ(endpoint_->initialized_format, c.mix);
      EXPECT_NE(endpoint_->event, nullptr);
    }
    // Several buffers' worth, in writes that do not line up with the buffer.
    const std::vector<std::int16_t> samples = Ramp(std::size_t{5} * kBufferFrames + 123);
    // 4923 samples go out as seven writes of 700 and one of 23, so the edges of the writes fall
    // inside the 960-frame buffer.
    for (std::size_t at = 0; at < samples.size(); at += 700) {
      ASSERT_TRUE(device->Write(
          std::span(samples).subspan(at, std::min<std::size_t>(700, samples.size() - at))));
    }
    device->Close();
    EXPECT_FALSE(device->IsOpen());
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->played, Frames(samples));
    EXPECT_EQ(endpoint_->live_objects, 0);
  }
}

TEST_F(WasapiOutputTest, StartsOnceTheBufferIsFullAndStopEmptiesIt) {
  const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
  ASSERT_TRUE(device->Open());
  const std::vector<std::int16_t> samples = Ramp(kBufferFrames);
  ASSERT_TRUE(device->Write(samples));
  {
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->starts, 0) << "a full buffer is not yet a reason to start";
    EXPECT_EQ(endpoint_->padding, kBufferFrames);
  }
  // These ten samples find no room in the full buffer, and that is what starts the stream.
  ASSERT_TRUE(device->Write(std::span(samples).first(10)));
  {
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->starts, 1);
  }
  device->Stop();
  {
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->stops, 1);
    EXPECT_EQ(endpoint_->resets, 1);
    EXPECT_EQ(endpoint_->padding, 0u);
  }
  EXPECT_TRUE(device->IsOpen());
  // After a stop the stream waits for a full buffer again.
  ASSERT_TRUE(device->Write(std::span(samples).first(kBufferFrames - 1)));
  // Declared after the device, so the lock is released before the device is destroyed. The stream
  // still has client objects at this point, and their destructors need the mutex.
  std::lock_guard lock(endpoint_->mutex);
  EXPECT_EQ(endpoint_->starts, 1);
  EXPECT_FALSE(endpoint_->started);
}

TEST_F(WasapiOutputTest, AStopLetsTheAudioClientGoUntilTheNextWrite) {
  const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
  ASSERT_TRUE(device->Open());
  // Ten samples more than the buffer holds, so that the stream really starts before it is stopped.
  // The second ramp does the same, which brings the starts to two.
  const std::vector<std::int16_t> first = Ramp(kBufferFrames + 10);
  ASSERT_TRUE(device->Write(first));
  device->Stop();
  EXPECT_TRUE(device->IsOpen()) << "still open, at the same rate";
  EXPECT_EQ(device->sample_rate(), 48000u);
  {
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->live_objects, 0) << "nothing for the audio engine to serve";
    // Drops the first tune, so that the comparison at the end covers only what was written after
    // the stop.
    endpoint_->played.clear();
  }
  const std::vector<std::int16_t> second = Ramp(kBufferFrames + 20);
  ASSERT_TRUE(device->Write(second));
  {
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_GT(endpoint_->live_objects, 0);
    EXPECT_EQ(endpoint_->starts, 2);
  }
  device->Close();
  std::lock_guard lock(endpoint_->mutex);
  EXPECT_EQ(endpoint_->played, Frames(second)) << "every sample of the next tune";
}

TEST_F(WasapiOutputTest, AnEndpointWhoseFormatChangedAfterAStopFailsTheNextWrite) {
  const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
  ASSERT_TRUE(device->Open());
  ASSERT_TRUE(device->Write(Ramp(10)));
  device->Stop();
  {
    std::lock_guard lock(endpoint_->mutex);
    // Stereo float again, so a frame is still 8 bytes and only the rate differs. The output sees
    // the change because it has to ask for the mix format again when the next write brings a new
    // client.
    endpoint_->mix = Mix(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
  }
  EXPECT_FALSE(device->Write(Ramp(10))) << "its samples were made for 48000 Hz";
  EXPECT_FALSE(device->IsOpen());
  std::lock_guard lock(endpoint_->mutex);
  EXPECT_EQ(endpoint_->live_objects, 0);
}

TEST_F(WasapiOutputTest, RefusesToOpenWhenAnyStepFailsAndLetsEverythingGo) {
  struct Case {
    const char* what;
    void (*fault)(Endpoint&);
  };
  const Case cases[] = {
      {"no endpoint", [](Endpoint& e) { e.activate_result = HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }},
      {"8-bit mix format", [](Endpoint& e) { e.mix = Mix(WAVE_FORMAT_PCM, 2, 22050, 8); }},
      {"endpoint gone at initialise",
       [](Endpoint& e) { e.initialize_result = AUDCLNT_E_DEVICE_INVALIDATED; }},
      {"no render service", [](Endpoint& e) { e.service_result = E_NOINTERFACE; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint_ = std::make_shared<Endpoint>();
    UseMix(Mix(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32));
    // Set after UseMix, which insists on a readable format and would put a good one back. The
    // first fault strikes before there is a client; the others leave one that a failed Open must
    // still release.
    c.fault(*endpoint_);
    const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
    EXPECT_FALSE(device->Open());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(device->Write(Ramp(10)));
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->live_objects, 0);
    EXPECT_TRUE(endpoint_->played.empty());
  }
}

TEST_F(WasapiOutputTest, AnEndpointThatGoesAwayFailsTheWriteAndClosesTheDevice) {
  // Three buffers hold at most 2880 frames, so the write of 4800 has to reach the fourth
  // GetBuffer, which fails.
  endpoint_->buffers_before_invalidated = 3;
  const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
  ASSERT_TRUE(device->Open());
  EXPECT_FALSE(device->Write(Ramp(std::size_t{5} * kBufferFrames)));
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(device->Write(Ramp(10)));
  {
    std::lock_guard lock(endpoint_->mutex);
    EXPECT_EQ(endpoint_->live_objects, 0);
    endpoint_->buffers_before_invalidated = -1;
  }
  // The next open finds the endpoint that is there now.
  ASSERT_TRUE(device->Open());
  EXPECT_TRUE(device->Write(Ramp(10)));
}

TEST_F(WasapiOutputTest, AStalledEndpointFailsTheWriteAndClosesTheDevice) {
  // The first 960 frames fit, then the padding never falls and the event is never signalled. The
  // write can only end by giving up its wait, and exactly one buffer has been handed over by then.
  endpoint_->plays = false;
  const std::unique_ptr<AudioDevice> device = CreateWasapiOutput(Source());
  ASSERT_TRUE(device->Open());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(device->Write(Ramp(std::size_t{2} * kBufferFrames)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "gives up rather than hangs";
  EXPECT_FALSE(device->IsOpen());
  std::lock_guard lock(endpoint_->mutex);
  EXPECT_EQ(endpoint_->live_objects, 0);
  EXPECT_EQ(endpoint_->played.size(), std::size_t{kBufferFrames} * format_.frame_bytes());
}

TEST_F(WasapiOutputTest, BehindTheGuardTheDeviceThreadIsInTheMultithreadedApartment) {
  {
    // The inner block destroys the guarded device before the lock is taken. Its last calls on the
    // client need the mutex, and the count of live objects is final only afterwards.
    const std::unique_ptr<AudioDevice> device = GuardDevice(CreateWasapiOutput(Source()));
    ASSERT_TRUE(device->Open());
    ASSERT_TRUE(device->Write(Ramp(std::size_t{3} * kBufferFrames)));
  }
  std::lock_guard lock(endpoint_->mutex);
  ASSERT_FALSE(endpoint_->apartments.empty());
  for (std::size_t i = 0; i < endpoint_->apartments.size(); ++i) {
    EXPECT_EQ(endpoint_->apartments[i], APTTYPE_MTA);
    // Not merely in the process's multithreaded apartment because another thread made one.
    EXPECT_NE(endpoint_->qualifiers[i], APTTYPEQUALIFIER_IMPLICIT_MTA);
    EXPECT_NE(endpoint_->threads[i], GetCurrentThreadId());
  }
  EXPECT_EQ(endpoint_->live_objects, 0);
}

// Wine's conversion of a unix path to the path its programs see; empty outside wine.
std::filesystem::path WindowsPath(const std::string& unix_path) {
  using Convert = WCHAR*(CDECL*)(const char*);
  const FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
  if (proc == nullptr) return {};
  // Casting by way of void (*)() avoids the compiler's warning about incompatible function types.
  // The returned string comes from the process heap, hence the HeapFree below.
  WCHAR* dos = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(proc))(unix_path.c_str());
  if (dos == nullptr) return {};
  std::filesystem::path path(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return path;
}

bool UnderWine() {
  // Wine's ntdll exports this function and that of Windows does not, so finding it is enough and
  // it need not be called.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

using testing::HarnessRun;

// Wine's sound driver reads ALSA's configuration from the unix HOME its process started with,
// and only once: tools/wine-run.sh gives every test process a private one, and each case
// runs the harness, which inherits it, after writing the case's .asoundrc there.
class WasapiCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "plays into an ALSA file device through wine";
    const char* home = std::getenv("KESTRELON_UNIX_HOME");
    ASSERT_NE(home, nullptr) << "run through tools/wine-env.sh, which gives the tests a HOME";
    unix_home_ = home;
    home_ = WindowsPath(unix_home_);
    ASSERT_FALSE(home_.empty());
  }

  // Runs the harness as a process of its own and returns its exit status, its output and the call
  // times it wrote. If it cannot be started the run comes back empty, with the failure already
  // recorded.
  HarnessRun RunHarness(const std::string& asoundrc) {
    HarnessRun run;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the harness starts and reads it.
    std::ofstream(home_ / ".asoundrc") << asoundrc;
    const std::filesystem::path times = home_ / "times.txt";
    const std::filesystem::path output = home_ / "output.txt";
    // Otherwise a harness that dies early would leave the times of the previous case to be read as
    // its own.
    std::filesystem::remove(times);
    const std::filesystem::path program =
        WindowsPath(std::string(KESTRELON_HARNESS_DIR) + "/sound_harness.exe");
    // Both paths are quoted because they may contain blanks. The string must be writable, as
    // CreateProcessW may change the command line it is given.
    std::wstring command = L"\"" + program.wstring() + L"\" \"" + times.wstring() + L"\"";

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    // Errors go to the same file as normal output, so a test that expects empty output also
    // catches messages on the error stream.
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // The child has inherited its own copies, so these are closed whether or not it started.
    CloseHandle(out);
    CloseHandle(in);
    if (!started) {
      ADD_FAILURE() << "cannot start " << program;
      return run;
    }
    // The tunes take about a second; a hang must not hang the test.
    if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
      // Termination is only requested here; the second wait makes sure the process has ended
      // before its status and files are read.
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      ADD_FAILURE() << "the harness hung";
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    run.status = static_cast<long>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    testing::ReadHarnessFiles(output, times, run);
    return run;
  }

  std::string unix_home_;
  std::filesystem::path home_;  // the same folder, as this program sees it
};

TEST_F(WasapiCaptureTest, TheFileDeviceHearsTheTunesInPitchAndOrderOnEveryChannel) {
  struct Case {
    const char* what;
    const char* device;  // what wine's driver opens; its mix format follows from it
  };
  const Case cases[] = {
      // Any format: wine mixes in 32-bit float.
      {"float mix", "type plug\n  slave { pcm \"capture\"; format S16_LE }"},
      // Integer formats only: wine mixes in 16-bit PCM (WAVE_FORMAT_EXTENSIBLE).
      {"16-bit mix", "type linear\n  slave { pcm \"capture\"; format S16_LE }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav_unix = unix_home_ + "/out.wav";
    // Without this the second case could pass on the recording of the first.
    std::filesystem::remove(home_ / "out.wav");
    // The case's device converts to 16 bits and passes the sound to the capture device, which
    // writes it to a WAV file and on to a null device. The file path must be the unix one, since
    // ALSA opens it, while this program uses home_ for the same folder.
    const HarnessRun run = RunHarness(std::string("pcm.!default {\n  ") + c.device +
                                      "\n}\npcm.capture {\n  type file\n  slave.pcm \"null\"\n"
                                      "  file \"" +
                                      wav_unix + "\"\n  format \"wav\"\n}\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.call_ms.size(), std::size(testing::kTuneCallMs));

    const std::optional<testing::WavSound> wav = testing::ReadWav((home_ / "out.wav").string());
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->channels, 2u);
    std::vector<std::int16_t> left;
    std::size_t differing = 0;
    // Samples alternate between left and right. The test on i + 1 keeps a file that ends in half a
    // frame from being read past its end.
    for (std::size_t i = 0; i + 1 < wav->samples.size(); i += 2) {
      left.push_back(wav->samples[i]);
      if (wav->samples[i] != wav->samples[i + 1]) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "the same sample in both channels";
    // A quarter of full scale, as the renderer makes it.
    int loudest = 0;
    for (const std::int16_t sample : left) loudest = std::max(loudest, std::abs(int{sample}));
    EXPECT_LE(loudest, 8192);
    EXPECT_GE(loudest, 8192 * 95 / 100);

    const std::vector<double> pitches = testing::PitchesInOrder(left, wav->sample_rate);
    ASSERT_EQ(pitches.size(), std::size(testing::kHeardNotes));
    for (std::size_t n = 0; n < pitches.size(); ++n) {
      EXPECT_NEAR(pitches[n] / testing::kHeardNotes[n].hz, 1.0, 0.002) << "note " << n + 1;
    }
  }
}

TEST_F(WasapiCaptureTest, WithoutADeviceTheTimingHoldsInSilence) {
  // Names a card that does not exist, so there is no device to open. The harness must still finish
  // without a message, and its calls must take as long as they do with sound.
  const HarnessRun run = RunHarness("pcm.!default { type hw; card \"kestrelon_no_card\" }\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(testing::CheckCallTimes(run.call_ms), "");
}

}  // namespace
}  // namespace kestrelon::sound::wasapi
