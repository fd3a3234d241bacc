/*
 * Feeds a ReadAhead from a scripted fill, one block per call, and checks when it serves bytes it
 * already holds, when it fetches more, and how an empty block differs from the end.
 */
#include "host/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrelon::host {
namespace {

TEST(ReadAheadTest, BytesFromBlocksThenNoByteThenAFinalEnd) {
  const std::vector<std::string> blocks = {"ab", "", "c"};  // "": nothing has come yet
  std::size_t fills = 0;
  const auto fill = [&](std::span<std::uint8_t> block) -> std::ptrdiff_t {
    // Must precede the indexing: after three blocks fills is 3, one past the last.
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
  // The empty block makes fill return 0, which is no byte for now, not the end.
  EXPECT_EQ(input.Next(fill), KeyboardDevice::kNoByte);
  // Brings in "c" without consuming it.
  input.FillIfEmpty(fill);
  EXPECT_TRUE(input.Ready());
  EXPECT_EQ(input.Next(fill), 'c');
  EXPECT_EQ(input.Next(fill), KeyboardDevice::kEndOfInput);
  EXPECT_EQ(input.Next(fill), KeyboardDevice::kEndOfInput);
  EXPECT_EQ(fills, 3u);  // no fill after the end
}

}  // namespace
}  // namespace kestrelon::host
