/*
 * Checks that First() returns true on the first call, then false.
 */
#include "host/once_only.h"

#include <gtest/gtest.h>

namespace kestrelon::host {
namespace {

TEST(OnceOnlyTest, FirstIsTrueOnce) {
  OnceOnly once;
  EXPECT_TRUE(once.First());
  EXPECT_FALSE(once.First());
}

}  // namespace
}  // namespace kestrelon::host
