// Standard error on the console while the Windows layer owns it, in the harness, in a console
// of the test's own: nothing of it on the console until the console is put back, then all of
// it, below the picture.

#include "host/windows/error_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The buffer's rows as text (ASCII), from its top: what the end may have scrolled out of the
// window stays there.
std::vector<std::string> BufferText(HANDLE output, int rows) {
  std::vector<std::string> text;
  for (const auto& row : testing::ReadBufferRows(output, 0, rows - 1)) {
    std::string line;
    for (const CHAR_INFO& cell : row) line += static_cast<char>(cell.Char.UnicodeChar & 0x7F);
    text.push_back(line);
  }
  return text;
}

TEST(ErrorCaptureTest, StandardErrorOnTheConsoleComesAfterTheRestore) {
  for (const char* way : {"stderr", "stderr-crash"}) {
    SCOPED_TRACE(way);
    const OwnConsole own;
    ASSERT_TRUE(own.ok());
    // As a console's buffer is, with history room below the window: the end leaves the cursor
    // on the picture's last row, and what follows it scrolls the window, not the picture away.
    ASSERT_TRUE(testing::SetWindow(own.output(), {80, 300}, 0, 25, 80));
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
    const std::vector<std::string> after = BufferText(own.output(), 40);
    ASSERT_EQ(after.size(), 40u);
    EXPECT_TRUE(after[0].starts_with("ready")) << "the picture stays as it was";
    EXPECT_TRUE(after[2].starts_with("told"));
    // Each on a line of its own, below the picture.
    std::size_t runtime = 0;
    while (runtime < after.size() && !after[runtime].starts_with("stderr: by the runtime")) {
      ++runtime;
    }
    EXPECT_GE(runtime, 24u) << "below the picture";
    ASSERT_LT(runtime + 1, after.size()) << "the runtime's line came after the restore";
    EXPECT_TRUE(after[runtime + 1].starts_with("stderr: by its handle"));
  }
}

}  // namespace
}  // namespace kestrelon::host::windows
