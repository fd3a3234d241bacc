#include "host/windows/write_watch.h"

#include <chrono>
#include <system_error>

#include "host/threads.h"
#include "host/windows/console_way_out.h"

namespace kestrelon::host::windows {

namespace {

// The calling thread, as a handle another thread can cancel its synchronous I/O with.
HANDLE ThisThread() {
  thread_local HANDLE self = [] {
    HANDLE handle = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return handle;
  }();
  return self;
}

}  // namespace

WriteWatch::Result WriteWatch::Write(std::string_view bytes) {
  Shared& watch = *shared_;
  while (!bytes.empty() && !watch.stalled.load()) {
    DWORD written = 0;
    // Marked as the writer for the way out, which cancels a write that takes nothing.
    watch.writer.store(ThisThread());
    const bool ok =
        WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0;
    watch.writer.store(nullptr);
    if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) {
      watch.stalled.store(true);  // cancelled: nothing more waits on this output
      return Result::kStalled;
    }
    if (!ok || written == 0) return Result::kGone;  // a closed pipe, a full disk
    watch.written.fetch_add(written);
    bytes.remove_prefix(written);
  }
  return watch.stalled.load() ? Result::kStalled : Result::kWritten;
}

void WriteWatch::StartWatching() {
  if (shared_->watching.exchange(true)) return;
  // Watched on a thread of its own from now on, so that a write the way out makes later (a
  // release hook's, the restore's) cannot hang on the output either; it ends by itself.
  try {
    StartThread([watch = shared_] {
      for (int round = 0; round < 8 && !watch->stalled.load(); ++round) watch->CancelStalled();
    }).detach();
  } catch (const std::system_error&) {
    shared_->CancelStalled();  // no thread to be had: the write now in progress at least
  }
}

void WriteWatch::Shared::CancelStalled() {
  using Steady = std::chrono::steady_clock;
  std::uint64_t seen = written.load();
  auto since = Steady::now();
  for (const auto give_up = since + 4 * way_out::kPatience; Steady::now() < give_up;) {
    const HANDLE in_write = writer.load();
    if (in_write == nullptr) {
      since = Steady::now();
    } else if (written.load() != seen) {
      seen = written.load();
      since = Steady::now();
    } else if (Steady::now() - since >= way_out::kPatience) {
      CancelSynchronousIo(in_write);
    }
    Sleep(5);
  }
}

}  // namespace kestrelon::host::windows
