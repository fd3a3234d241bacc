/*
 * Builds a throwaway home directory under /tmp in the constructor and deletes the tree in the
 * destructor; dir_ stays empty when mkdtemp fails, which ok() reports and the destructor checks.
 */
#include "support/posix/private_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrelon::testing {

PrivateHome::PrivateHome() {
  char pattern[] = "/tmp/kestrelon-home-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  dir_ = pattern;
  std::filesystem::create_directory(dir_ + "/home");
  std::ofstream(dir_ + "/home/.asoundrc") << "pcm.!default { type null }\n";
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kestrelon::testing
