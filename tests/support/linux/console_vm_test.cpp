// Which kernel the console machines boot: FindKernel over a fake root with kernels laid out as
// distributions keep them.

#include "support/linux/console_vm.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kestrelon::testing {
namespace {

namespace fs = std::filesystem;

// A fake root, removed at the end.
class KernelLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrelon-kernels-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Add(const std::string& path) {
    const fs::path file = fs::path(root_) / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "kernel";
    return file.string();
  }

  std::string root_;
};

TEST_F(KernelLookup, TheNewestKernelOfBootAndUsrLibModulesByVersion) {
  Add("boot/vmlinuz-6.1.0-9-amd64");
  Add("boot/vmlinuz-6.1.0-10-amd64");
  Add("boot/config-6.12.0-1-amd64");
  Add("usr/lib/modules/6.9.7-200.fc40.x86_64/vmlinuz");
  const std::string newest = Add("usr/lib/modules/6.10.2-200.fc40.x86_64/vmlinuz");
  Add("usr/lib/modules/6.11.0/modules.dep");  // modules without their kernel

  const GuestKernel kernel = ConsoleVm::FindKernel(root_);
  EXPECT_EQ(kernel.path, newest);
  EXPECT_FALSE(kernel.only_root_may_read);
}

TEST_F(KernelLookup, NoKernelIsAFailureThatSaysWhere) {
  Add("boot/grub/grub.cfg");
  const GuestKernel kernel = ConsoleVm::FindKernel(root_);
  EXPECT_EQ(kernel.path, "");
  EXPECT_FALSE(kernel.only_root_may_read);
  EXPECT_NE(kernel.reason.find(root_ + "/boot"), std::string::npos) << kernel.reason;
}

// Ubuntu's kernels are mode 0600: the newest this user may read is taken, and with none the
// reason names them.
TEST_F(KernelLookup, KernelsOnlyRootMayReadAreNamedAsSuch) {
  if (geteuid() == 0) GTEST_SKIP() << "root may read every kernel";
  const std::string older = Add("boot/vmlinuz-6.8.0-40-generic");
  const std::string newer = Add("boot/vmlinuz-6.8.0-41-generic");
  fs::permissions(newer, fs::perms::owner_write);
  EXPECT_EQ(ConsoleVm::FindKernel(root_).path, older);

  fs::permissions(older, fs::perms::none);
  const GuestKernel kernel = ConsoleVm::FindKernel(root_);
  EXPECT_EQ(kernel.path, "");
  EXPECT_TRUE(kernel.only_root_may_read);
  EXPECT_NE(kernel.reason.find(newer), std::string::npos) << kernel.reason;
}

}  // namespace
}  // namespace kestrelon::testing
