/*
 * Checks the list of sequences that put the terminal back, replayed newest first. NewestFirst
 * leaves the list as it is, while TakeNewestFirst and TakeForSignal share one taking: whichever
 * comes first gets the text, and later calls get nothing until Reset.
 */
#include "host/restore_list.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrelon::host {
namespace {

TEST(RestoreListTest, NewestFirstForTheFirstTakerOnly) {
  RestoreList list;
  list.Add("<1>");
  list.Add("<2>");
  EXPECT_EQ(list.NewestFirst(), "<2><1>");  // a stop replays it and the run goes on
  EXPECT_EQ(list.NewestFirst(), "<2><1>");
  EXPECT_EQ(list.TakeNewestFirst(), "<2><1>");
  EXPECT_EQ(list.TakeNewestFirst(), "");
  EXPECT_EQ(list.TakeForSignal(), "");
  EXPECT_EQ(list.NewestFirst(), "");

  list.Reset();
  list.Add("<3>");
  EXPECT_EQ(list.TakeForSignal(), "<3>");
  EXPECT_EQ(list.TakeNewestFirst(), "");
}

TEST(RestoreListTest, TheSignalCopyKeepsTheNewestThatFitAndTheNormalWayAll) {
  // The two lengths add up to 100 more than the signal copy holds. The older sequence is then
  // dropped whole, not cut, while the normal way has no such limit.
  const std::string older(RestoreList::kSignalCapacity - 100, 'o');
  const std::string newer(200, 'n');
  RestoreList by_signal;
  RestoreList normal;
  for (RestoreList* list : {&by_signal, &normal}) {
    list->Add(older);
    list->Add(newer);
  }
  EXPECT_EQ(by_signal.TakeForSignal(), newer);
  EXPECT_EQ(normal.NewestFirst(), newer + older);
  EXPECT_EQ(normal.TakeNewestFirst(), newer + older);
}

TEST(RestoreListTest, TheFirstSequenceComesBeforeTheOthersAndEachSetReplacesIt) {
  RestoreList list;
  list.Add("<1>");
  list.SetFirst("<row>");
  list.Add("<2>");
  EXPECT_EQ(list.NewestFirst(), "<row><2><1>");
  list.SetFirst("<row again>");
  EXPECT_EQ(list.NewestFirst(), "<row again><2><1>");
  list.SetFirst("");
  EXPECT_EQ(list.NewestFirst(), "<2><1>");
  list.SetFirst("<last>");
  EXPECT_EQ(list.TakeForSignal(), "<last><2><1>");
  list.SetFirst("<too late>");  // taken: a signal may still be reading the copy
  EXPECT_EQ(list.TakeNewestFirst(), "");

  list.Reset();
  // Reset also forgot the earlier first sequence, and one set before any Add still comes out in
  // front.
  list.SetFirst("<row>");
  list.Add("<3>");
  EXPECT_EQ(list.TakeNewestFirst(), "<row><3>");
}

}  // namespace
}  // namespace kestrelon::host
