#include "host/watcher_handler_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kestrelon::host {
namespace {

// Set waits for a handler already running, so that what it reaches may go once Set returns;
// from inside the handler it does not wait.
TEST(WatcherHandlerSlotTest, SetWaitsForARunningHandlerButNotFromInsideIt) {
  WatcherHandlerSlot slot;
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  slot.Set([&] {
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  std::thread watcher([&] { slot.Run(); });
  entered.get_future().wait();
  slot.Set({});
  EXPECT_TRUE(finished) << "Set returned while the handler still ran";
  watcher.join();

  int runs = 0;
  slot.Set([&] {
    ++runs;
    slot.Set({});  // would deadlock if it waited for itself
  });
  slot.Run();
  slot.Run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrelon::host
