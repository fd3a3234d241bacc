#pragma once

#include <string>

namespace kestrelon::testing {

// A scratch directory with a private HOME in it whose .asoundrc sends alsa-lib's "default" to
// the null device, so that no test touches a sound card. Removed with everything in it.
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  bool ok() const { return !dir_.empty(); }
  // The scratch directory; the home is its "home".
  const std::string& dir() const { return dir_; }
  std::string home() const { return dir_ + "/home"; }

 private:
  std::string dir_;
};

}  // namespace kestrelon::testing
