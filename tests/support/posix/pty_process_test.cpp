/*
 * Checks that Spawn returns null for a program path that cannot be executed and leaves an error
 * text naming the failed exec.
 */
#include "support/posix/pty_process.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrelon::testing {
namespace {

TEST(PtyProcessTest, ProgramThatCannotStartIsReported) {
  PtyProcess::Options options;
  options.argv = {"/nonexistent/program"};
  std::string error;
  EXPECT_EQ(PtyProcess::Spawn(options, &error), nullptr);
  EXPECT_NE(error.find("exec /nonexistent/program"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrelon::testing
