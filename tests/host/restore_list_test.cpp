#include "host/restore_list.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrelon::host {
namespace {

TEST(RestoreListTest, NewestFirstForTheFirstTakerOnly) {
  RestoreList list;
  list.Add("<1>");
  list.Add("<2>");
  EXPECT_EQ(list.PeekForSignal(), "<2><1>");  // a stop replays it and the run goes on
  EXPECT_EQ(list.PeekForSignal(), "<2><1>");
  EXPECT_EQ(list.TakeNewestFirst(), "<2><1>");
  EXPECT_EQ(list.TakeNewestFirst(), "");
  EXPECT_EQ(list.TakeForSignal(), "");
  EXPECT_EQ(list.PeekForSignal(), "");

  list.Reset();
  list.Add("<3>");
  EXPECT_EQ(list.TakeForSignal(), "<3>");
  EXPECT_EQ(list.TakeNewestFirst(), "");
}

TEST(RestoreListTest, TheSignalCopyKeepsTheNewestThatFitAndTheNormalWayAll) {
  const std::string older(RestoreList::kSignalCapacity - 100, 'o');
  const std::string newer(200, 'n');
  RestoreList list;
  list.Add(older);
  list.Add(newer);
  EXPECT_EQ(list.PeekForSignal(), newer);
  EXPECT_EQ(list.TakeNewestFirst(), newer + older);
}

}  // namespace
}  // namespace kestrelon::host
