/*
 * Feeds redirected input to the program's thread by one of two paths, chosen once by the handle's
 * type: a null shared_ means a disk file, read through block_ on the caller's thread. Otherwise a
 * detached thread appends blocks to Shared, and its mutex and condition variable join that thread,
 * the program's thread and whoever reports a break.
 */
#include "host/windows/redirected_input.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "host/devices.h"
#include "host/threads.h"

namespace kestrelon::host::windows {

namespace {

// A fill for ReadAhead from a handle whose reads never wait (a disk file).
auto ReadFileBlock(HANDLE handle) {
  return [handle](std::span<std::uint8_t> block) -> std::ptrdiff_t {
    DWORD read = 0;
    if (ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) == 0 ||
        read == 0) {
      return ReadAhead::kEnded;
    }
    return static_cast<std::ptrdiff_t>(read);
  };
}

}  // namespace

// Held by shared_ptr on both sides, since the detached reader may still sit in ReadFile after the
// RedirectedInput has gone.
struct RedirectedInput::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  std::size_t next = 0;
  bool ended = false;
  std::uint64_t breaks_taken = 0;  // break requests the sink has taken
  std::uint64_t breaks_seen = 0;   // ... as of the last WaitReadable

  static void Read(const std::shared_ptr<Shared>& input, HANDLE handle) {
    std::array<char, 256> block{};
    for (;;) {
      DWORD read = 0;
      const bool ok =
          ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) != 0 &&
          read > 0;
      {
        std::lock_guard lock(input->mutex);
        if (ok) {
          input->bytes.append(block.data(), read);
        } else {
          input->ended = true;
        }
      }
      input->changed.notify_all();
      if (!ok) break;
    }
    CloseHandle(handle);
  }
};

RedirectedInput::RedirectedInput(HANDLE input) : input_(input) {
  if (GetFileType(input) == FILE_TYPE_DISK) return;
  shared_ = std::make_shared<Shared>();
  HANDLE own = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &own, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) != 0) {
    StartThread([shared = shared_, own] { Shared::Read(shared, own); }).detach();
  } else {
    // With no handle of its own no reader starts, so the input counts as ended and no wait can
    // hang.
    shared_->ended = true;
  }
}

int RedirectedInput::ReadByte() {
  if (!shared_) return block_.Next(ReadFileBlock(input_));
  Shared& in = *shared_;
  std::lock_guard lock(in.mutex);
  // The cast keeps byte 0xFF as 255, not a negative number.
  if (in.next < in.bytes.size()) return static_cast<unsigned char>(in.bytes[in.next++]);
  // Reached once every byte is taken, so clearing loses nothing; the end is reported only after
  // the last byte.
  in.bytes.clear();
  in.next = 0;
  return in.ended ? KeyboardDevice::kEndOfInput : KeyboardDevice::kNoByte;
}

void RedirectedInput::WaitReadable() {
  if (!shared_) {
    block_.FillIfEmpty(ReadFileBlock(input_));  // a disk file's read never waits
    return;
  }
  Shared& in = *shared_;
  std::unique_lock lock(in.mutex);
  in.changed.wait(lock, [&] {
    return in.next < in.bytes.size() || in.ended || in.breaks_taken != in.breaks_seen;
  });
  // Two breaks before a wait make 2 against 0: that wait returns at once, and the next one blocks
  // again.
  in.breaks_seen = in.breaks_taken;
}

void RedirectedInput::BreakTaken() {
  if (!shared_) return;  // a disk file's wait never waits
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->breaks_taken;
  }
  shared_->changed.notify_all();
}

}  // namespace kestrelon::host::windows
