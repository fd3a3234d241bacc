#pragma once

#include <atomic>

namespace kestrelon::host {

// True for the first caller of First only, whatever the thread.
class OnceOnly {
 public:
  bool First() { return !done_.exchange(true); }

 private:
  std::atomic<bool> done_{false};
};

}  // namespace kestrelon::host
