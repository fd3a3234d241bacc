// The key decoder behind the real terminal layer, in tmux: a real terminal whose key
// sequences it must know. The host harness prints every key it polls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/posix/tmux_session.h"

namespace kestrelon::host::posix {
namespace {

using namespace std::chrono_literals;
using testing::TmuxSession;

constexpr auto kWait = 15s;  // generous: the machine may be busy, and sanitizers are slow

// Lines that end one another on the pane, in this order.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(KeyDecoderTmuxTest, KeysThatTmuxSendsDecodeToTheirPcKeys) {
  ASSERT_EQ(std::system("tmux -V >/dev/null 2>&1"), 0) << "tmux is needed: tools/deps.sh check";
  TmuxSession::Options options;
  // The pane stays after the harness has ended, so that its last lines can be read.
  options.command = std::string(KESTRELON_HARNESS_DIR) + "/host_harness; sleep 600";
  options.rows = 100;
  std::string error;
  const std::unique_ptr<TmuxSession> tmux = TmuxSession::Start(options, &error);
  ASSERT_NE(tmux, nullptr) << error;
  const auto screen = [&] {
    const auto captured = tmux->Capture();
    std::string text;
    if (captured) {
      for (int row = 1; row <= captured->rows(); ++row) text += captured->RowText(row) + "\n";
    }
    return text;
  };
  ASSERT_TRUE(tmux->WaitForText("ready 100 80", kWait)) << screen();
  struct Key {
    const char* name;  // as tmux send-keys names it
    const char* line;  // what the harness prints; nullptr for a key that gives nothing
  };
  const Key keys[] = {
      {"F1", "key 0 59"},      {"F5", "key 0 63"},       {"F12", "key 0 134"},
      {"S-F1", "key 0 84"},    {"C-F1", "key 0 94"},     {"M-F1", "key 0 104"},
      {"S-F12", "key 0 136"},  {"C-F11", "key 0 137"},   {"Home", "key 0 71"},
      {"End", "key 0 79"},     {"PPage", "key 0 73"},    {"NPage", "key 0 81"},
      {"IC", "key 0 82"},      {"DC", "key 0 83"},       {"Up", "key 0 72"},
      {"Down", "key 0 80"},    {"Left", "key 0 75"},     {"Right", "key 0 77"},
      {"C-Left", "key 0 115"}, {"C-Right", "key 0 116"}, {"C-Home", "key 0 119"},
      {"C-End", "key 0 117"},  {"C-PPage", "key 0 132"}, {"C-NPage", "key 0 118"},
      {"C-Up", nullptr},       {"M-Left", nullptr},      {"BTab", "key 0 15"},
      {"M-x", "key 0 45"},     {"M-1", "key 0 120"},     {"M-=", "key 0 131"},
      {"Enter", "key 13"},     {"Tab", "key 9"},         {"BSpace", "key 8"},
      {"C-a", "key 1"},        {"a", "key 97"},          {"Z", "key 90"},
      {"C-2", "key 0 3"},      {"é", "key 130"},
  };
  std::vector<std::string> names;
  std::vector<std::string> lines;
  for (const Key& k : keys) {
    names.emplace_back(k.name);
    if (k.line != nullptr) lines.emplace_back(k.line);
  }
  ASSERT_TRUE(tmux->SendKeys(names));
  EXPECT_TRUE(tmux->WaitForText(Lines(lines), kWait)) << screen();
  ASSERT_TRUE(tmux->SendKeys({"Escape"}));  // alone, so that nothing after it makes it Alt
  EXPECT_TRUE(tmux->WaitForText(Lines({lines.back(), "key 27"}), kWait)) << screen();
  ASSERT_TRUE(tmux->SendKeys({"C-c"}));
  EXPECT_TRUE(tmux->WaitForText(Lines({"key 27", "break"}), kWait)) << screen();
  ASSERT_TRUE(tmux->SendKeys({"q"}));
  EXPECT_TRUE(tmux->WaitForText(Lines({"break", "key 113", "release"}), kWait)) << screen();
  EXPECT_EQ(screen().find("Sanitizer"), std::string::npos) << screen();
}

}  // namespace
}  // namespace kestrelon::host::posix
