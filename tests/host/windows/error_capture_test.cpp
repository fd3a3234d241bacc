// Standard error on the console while the Windows layer owns it, in the harness, in a console
// of the test's own: nothing of it on the console until the console is put back, then all of
// it, below the picture.

#include "host/windows/error_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/windows/console_session.h"

namespace kestrelon::host::windows {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ConsoleView;
using testing::OwnConsole;

// The first row from `from` on that shows text, or 0.
int RowOf(const ConsoleView& view, std::string_view text, int from = 1) {
  for (int row = from; row <= 25; ++row) {
    if (testing::ViewRowText(view, row).find(text) != std::string::npos) return row;
  }
  return 0;
}

TEST(ErrorCaptureTest, StandardErrorOnTheConsoleComesAfterTheRestore) {
  for (const char* way : {"stderr", "stderr-crash"}) {
    SCOPED_TRACE(way);
    const OwnConsole own;
    ASSERT_TRUE(own.ok());
    const HANDLE stdio[] = {own.input(), own.output(), own.output()};
    const std::string_view name = way;
    const auto harness = ChildProcess::Start(
        L"\"" + testing::WindowsPath(KESTRELON_HARNESS_DIR "/console_harness.exe") + L"\" " +
            std::wstring(name.begin(), name.end()),
        0, stdio);
    ASSERT_NE(harness, nullptr);
    const auto shows = [&own](int row, std::string_view text) {
      return testing::WaitForView(
          own.output(),
          [&](const ConsoleView& view) {
            return testing::ViewRowText(view, row, 1, static_cast<int>(text.size())) == text;
          },
          15s);
    };
    ASSERT_TRUE(shows(1, "ready").has_value()) << "the harness never drew";
    ASSERT_TRUE(testing::Inject(own.input(), testing::KeyStroke('X', 45, L'x')));
    const auto told = shows(3, "told");
    ASSERT_TRUE(told.has_value()) << "the harness never wrote on standard error";
    EXPECT_EQ(RowOf(*told, "stderr:"), 0) << "standard error on the picture";

    ASSERT_TRUE(testing::Inject(own.input(), testing::KeyStroke('X', 45, L'x')));
    const std::optional<DWORD> status = harness->Wait(15s);
    ASSERT_TRUE(status.has_value()) << "the harness did not end";
    if (name == "stderr") {
      EXPECT_EQ(*status, 0u);
    }
    const auto after = testing::ReadConsoleView(own.output());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(testing::ViewRowText(*after, 1, 1, 5), "ready") << "the picture stays as it was";
    EXPECT_EQ(testing::ViewRowText(*after, 3, 1, 4), "told");
    // Each on a line of its own, below the picture.
    const int runtime = RowOf(*after, "stderr: by the runtime");
    EXPECT_GT(runtime, 3);
    EXPECT_TRUE(testing::ViewRowText(*after, runtime).starts_with("stderr: by the runtime"));
    EXPECT_TRUE(testing::ViewRowText(*after, runtime + 1).starts_with("stderr: by its handle"));
  }
}

}  // namespace
}  // namespace kestrelon::host::windows
