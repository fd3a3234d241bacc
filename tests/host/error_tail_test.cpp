/*
 * Feeds bytes to an ErrorTail in pieces and compares what Lines gives back: the lines that are
 * whole within the last kCapacity bytes, with a line break in front, or nothing when no such line
 * is left.
 */
#include "host/error_tail.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kestrelon::host {
namespace {

constexpr std::size_t kCapacity = ErrorTail::kCapacity;

// The length counts the line break and must be at least 1, since length - 1 would wrap at 0.
std::string Line(char fill, std::size_t length) { return std::string(length - 1, fill) + "\n"; }

std::string LinesOf(const ErrorTail& tail) {
  std::array<char, ErrorTail::kLinesCapacity> out{};
  return std::string(tail.Lines(out));
}

struct TailCase {
  const char* name;
  std::vector<std::string> appended;  // in separate Appends, as reads come
  std::string lines;
};

TEST(ErrorTailTest, GivesTheLastWholeLinesAfterALineBreak) {
  const std::string a = Line('a', 100);
  const std::string b = Line('b', kCapacity - 100);
  const std::string c = Line('c', 60);
  const std::string d = Line('d', 100);
  // Lines a and b fill the tail exactly. Adding d pushes out all 100 bytes of a; adding c pushes
  // out 60, and the 40 left of a must not show.
  const TailCase cases[] = {
      {"nothing", {}, ""},
      {"one line", {"ALSA lib: no server\n"}, "\nALSA lib: no server\n"},
      {"an unfinished last line gets its break", {"one\ntw", "o"}, "\none\ntwo\n"},
      {"split across reads",
       {"mmap() fai", "led: Cannot allocate memory\n"},
       "\nmmap() failed: Cannot allocate memory\n"},
      {"exactly full", {a, b}, "\n" + a + b},
      // The last byte pushed out ends a line: the oldest kept line is whole.
      {"a line pushes out one as long", {a, b, d}, "\n" + b + d},
      {"what is left of a cut line is dropped", {a, b, c}, "\n" + b + c},
      {"only the end of one long line", {std::string(kCapacity + 10, 'z')}, ""},
      {"a long line cut, then whole ones",
       {std::string(kCapacity + 10, 'z') + "\n", "end\n"},
       "\nend\n"},
  };
  for (const TailCase& each : cases) {
    SCOPED_TRACE(each.name);
    ErrorTail tail;
    for (const std::string& bytes : each.appended) tail.Append(bytes);
    EXPECT_EQ(LinesOf(tail), each.lines);
  }
}

TEST(ErrorTailTest, ClearForgetsEverything) {
  ErrorTail tail;
  tail.Append(std::string(kCapacity + 5, 'z'));
  tail.Clear();
  // If the tail still counted as cut after Clear, this line would be dropped as the rest of the
  // long one.
  tail.Append("after\n");
  EXPECT_EQ(LinesOf(tail), "\nafter\n");
}

}  // namespace
}  // namespace kestrelon::host
