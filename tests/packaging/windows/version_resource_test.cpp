// kestrelon.exe's version resource and manifest, read back as Windows reads them: the version
// through GetFileVersionInfoW and VerQueryValueW, the manifest as a resource of the file loaded
// as data.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/windows/console_session.h"

namespace kestrelon::packaging {
namespace {

using testing::WindowsPath;

const std::wstring kProgram = WindowsPath(KESTRELON_BINARY);

// Each byte becomes one wide character, which is right only for ASCII; a UTF-8 sequence would turn
// into several wrong characters.
std::wstring Widened(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The "Copyright (c) ..." line of LICENSE.
std::string CopyrightLine() {
  // A file that cannot be opened ends the loop at once, so it also returns the fallback text,
  // which then shows up in the failed comparison.
  std::ifstream licence(std::filesystem::path(WindowsPath(KESTRELON_SOURCE_DIR "/LICENSE")));
  for (std::string line; std::getline(licence, line);) {
    if (line.starts_with("Copyright (c) ")) return line;
  }
  return "no copyright line in LICENSE";
}

class VersionResource : public ::testing::Test {
 protected:
  // Size first, then the block itself: the lookups in the tests read from data_ and need it
  // filled.
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_GT(size, 0U) << "no version resource, error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, data_.data()));
  }

  // A value of the US English string table, empty when there is none.
  std::wstring Text(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    // 0409 is the language, US English, and 04B0 is code page 1200, UTF-16. A table stored under
    // another pair is not found.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, &length) || length == 0) return {};
    // The pointer leads into data_; the returned string is a copy that ends at the terminating
    // null.
    return static_cast<const wchar_t*>(value);
  }

  std::vector<unsigned char> data_;
};

TEST_F(VersionResource, GivesTheProjectVersionAsFileAndProductVersion) {
  void* value = nullptr;
  UINT length = 0;
  // The path "\" selects the fixed, binary part of the resource, which is stored apart from the
  // string table and could disagree with it.
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(KESTRELON_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  // Two 16-bit numbers share each word: 1.2.3 gives 0x00010002 here and 0x00030000 below, where
  // the fourth number is zero.
  const DWORD ms = static_cast<DWORD>(major) << 16U | minor;
  const DWORD ls = static_cast<DWORD>(patch) << 16U;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);

  // The strings carry the three-part version as written, without the fourth number.
  EXPECT_EQ(Text(L"FileVersion"), Widened(KESTRELON_VERSION));
  EXPECT_EQ(Text(L"ProductVersion"), Widened(KESTRELON_VERSION));
}

TEST_F(VersionResource, NamesTheProductItsDescriptionAndTheLicencesCopyright) {
  EXPECT_EQ(Text(L"ProductName"), L"Kestrelon");
  EXPECT_NE(Text(L"FileDescription").find(L"clock speed"), std::wstring::npos);
  EXPECT_EQ(Text(L"OriginalFilename"), L"kestrelon.exe");
  EXPECT_EQ(Text(L"LegalCopyright"), Widened(CopyrightLine()));
}

TEST(Manifest, RunsAsInvokerAndSupportsWindows10And11) {
  // Loaded as data, the program is mapped but none of its code runs.
  const HMODULE module = LoadLibraryExW(kProgram.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  std::string manifest;
  // Resource 1 of type 24, RT_MANIFEST: the manifest Windows reads when it starts the program.
  if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (const HGLOBAL loaded = LoadResource(module, found)) {
      // A resource has no terminating null, so its length comes from SizeofResource. The bytes are
      // copied because the pointer is no longer valid after FreeLibrary.
      manifest.assign(static_cast<const char*>(LockResource(loaded)),
                      SizeofResource(module, found));
    }
  }
  // Comes before the assertions, since a failed ASSERT would return without releasing the module.
  FreeLibrary(module);
  ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos) << manifest;
  // The one identifier that Windows 10 and Windows 11 both answer to.
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"(version=")" KESTRELON_VERSION R"(.0")"), std::string::npos)
      << manifest;
}

}  // namespace
}  // namespace kestrelon::packaging
