#include "host/error_capture.h"

#include <errno.h>

#include <system_error>

namespace kestrelon::host {

ErrorCapture::ErrorCapture(const Platform& platform, bool applies) : platform_(platform) {
  if (!applies || !platform.open()) return;
  platform.drain->Begin();
  try {
    drain_ = platform.start_drain();
  } catch (const std::system_error&) {
    // No thread to be had: standard error stays as it is.
  }
  if (drain_.joinable() && platform.point_at_pipe()) {
    platform.drain->Hold();
    return;
  }
  platform.end(drain_);
}

ErrorCapture::~ErrorCapture() {
  if (!drain_.joinable()) return;
  TakeBack(platform_);
  platform_.end(drain_);
}

std::string_view ErrorCapture::TakeBack(const Platform& platform) {
  if (!platform.drain->Release()) return {};
  const int saved_errno = errno;
  platform.point_back();
  std::string_view text;
  // Nothing new comes once standard error is back; what came is the give-back's once the
  // drain is out.
  if (platform.drain->Stop(platform.sleep_ms, platform.patience_ms)) {
    if (platform.read_rest != nullptr) platform.read_rest();
    text = platform.drain->Lines();
  }
  errno = saved_errno;
  return text;
}

}  // namespace kestrelon::host
