#include "host/device_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kestrelon::host {
namespace {

TEST(ReadAheadTest, BytesFromBlocksThenNoByteThenAFinalEnd) {
  const std::vector<std::string> blocks = {"ab", "", "c"};  // "": nothing has come yet
  std::size_t fills = 0;
  const auto fill = [&](std::span<std::uint8_t> block) -> std::ptrdiff_t {
    if (fills == blocks.size()) return ReadAhead::kEnded;
    const std::string& next = blocks[fills];
    ++fills;
    std::copy(next.begin(), next.end(), block.begin());
    return static_cast<std::ptrdiff_t>(next.size());
  };
  ReadAhead input;
  EXPECT_FALSE(input.Ready());
  EXPECT_EQ(input.Next(fill), 'a');
  EXPECT_TRUE(input.Ready());
  EXPECT_EQ(input.Next(fill), 'b');
  EXPECT_EQ(fills, 1u);
  EXPECT_EQ(input.Next(fill), KeyboardDevice::kNoByte);
  input.FillIfEmpty(fill);
  EXPECT_TRUE(input.Ready());
  EXPECT_EQ(input.Next(fill), 'c');
  EXPECT_EQ(input.Next(fill), KeyboardDevice::kEndOfInput);
  EXPECT_EQ(input.Next(fill), KeyboardDevice::kEndOfInput);
  EXPECT_EQ(fills, 3u);  // no fill after the end
}

TEST(OnceOnlyTest, FirstIsTrueOnce) {
  OnceOnly once;
  EXPECT_TRUE(once.First());
  EXPECT_FALSE(once.First());
}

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
