#include "screen/planned_screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrelon::screen {
namespace {

// Records what the skeleton asks of it, one word each.
class RecordingBackEnd final : public PlannedScreen::BackEnd {
 public:
  std::optional<Viewport::Window> ReadWindow() override { return window; }
  void BeginDrawing() override { calls.emplace_back("begin"); }
  void Carry(const Viewport::Plan& plan, const CellGrid& cells) override {
    calls.emplace_back(plan.repaint ? "repaint" : "carry");
    carried = cells;
  }
  void EndDrawing(std::optional<Viewport::Position> end) override {
    calls.emplace_back(
        end ? "end at " + std::to_string(end->row) + "," + std::to_string(end->column) : "end");
  }
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  std::optional<Viewport::Window> window = Viewport::WholeBuffer(kRows, kColumns);
  std::vector<std::string> calls;
  CellGrid carried{};
};

using Calls = std::vector<std::string>;

CellGrid Marked(char code) {
  CellGrid cells{};
  cells[3][4] = {static_cast<std::uint8_t>(code), 0x1F};
  return cells;
}

TEST(PlannedScreenTest, DrawingBeginsAtTheFirstPresentAndEndsOnceAtFinish) {
  RecordingBackEnd back_end;
  PlannedScreen screen(back_end, true);
  screen.Refresh();
  screen.Finish(1, 1);
  EXPECT_EQ(back_end.Take(), Calls{}) << "nothing before the first present";

  screen.Present(Marked('a'), 3, 4);
  screen.Present(Marked('b'), 25, 81);
  screen.Refresh();
  EXPECT_EQ(back_end.Take(), (Calls{"begin", "repaint", "carry", "carry"}));
  EXPECT_EQ(back_end.carried, Marked('b')) << "the latest cells";
  EXPECT_TRUE(screen.drawing());

  screen.Finish(25, 81);
  screen.Finish(25, 81);
  screen.Refresh();
  EXPECT_EQ(back_end.Take(), (Calls{"carry", "end at 25,80"})) << "a full row ends in column 80";
  EXPECT_FALSE(screen.drawing());

  screen.Present(Marked('c'), 1, 1);
  EXPECT_EQ(back_end.Take(), (Calls{"begin", "carry"})) << "drawing begins again";
}

// A terminal that forgot what it shows (resized, or continued after a stop) may have lost the
// modes too: drawing begins again and everything is drawn; forgotten while not drawing, the
// next present begins once.
TEST(PlannedScreenTest, ForgettingBeginsDrawingAgainOnlyWhileItDraws) {
  RecordingBackEnd back_end;
  PlannedScreen screen(back_end, true);
  screen.Forget();
  screen.Refresh();
  EXPECT_EQ(back_end.Take(), Calls{});
  screen.Present(Marked('a'), 1, 1);
  EXPECT_EQ(back_end.Take(), (Calls{"begin", "repaint"}));

  screen.Forget();
  screen.Refresh();
  screen.Invalidate();
  screen.Refresh();
  EXPECT_EQ(back_end.Take(), (Calls{"begin", "repaint", "repaint"}))
      << "an invalidated window is drawn again without beginning again";

  screen.Finish(1, 1);
  screen.Forget();
  back_end.Take();
  screen.Present(Marked('b'), 1, 1);
  EXPECT_EQ(back_end.Take(), (Calls{"begin", "repaint"}));
}

// A console that has gone: nothing is planned or drawn, and the end still shows the cursor.
TEST(PlannedScreenTest, AWindowThatCannotBeReadIsNotDrawnAndTheCursorStillShows) {
  RecordingBackEnd back_end;
  back_end.window.reset();
  PlannedScreen screen(back_end, true);
  screen.Present(Marked('a'), 5, 6);
  screen.Finish(5, 6);
  EXPECT_EQ(back_end.Take(), (Calls{"begin", "end"}));
}

}  // namespace
}  // namespace kestrelon::screen
