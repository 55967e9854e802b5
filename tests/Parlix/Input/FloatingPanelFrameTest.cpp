// The recorder panel's frame rules: minimum size, bottom preservation with the flip at
// the top of the screen, the caret line, the entrance freeze and the frame log line.
#include <gtest/gtest.h>

#include "Parlix/Input/FloatingPanelFrame.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using platform::Rect;

class FloatingPanelFrameTest : public ::testing::Test {
 protected:
  FloatingPanelFrameTest() : log_(test::LogRecorder::install()) {}
  std::shared_ptr<test::LogRecorder> log_;
  std::vector<platform::Screen> screens_{{"main", {0, 0, 1920, 1080}, {0, 0, 1920, 1050}}};
  FloatingPanelFrame frame_{[this] { return screens_; }};
};

TEST_F(FloatingPanelFrameTest, SizesAreRaisedToTheMinimumAndClamped) {
  frame_.setContentSize({300, 100});
  EXPECT_EQ(frame_.frame().width, 488);
  EXPECT_EQ(frame_.frame().height, 264);
  frame_.updateCoreSize({200, 300}, -5);
  EXPECT_EQ(frame_.coreSize().width, 344);
  EXPECT_EQ(frame_.coreSize().height, 240);
  EXPECT_EQ(frame_.shadowOutset(), 0);
  frame_.updateCoreSize({344, 120}, 72);
  EXPECT_EQ(frame_.visualSize().height, 264);
}

TEST_F(FloatingPanelFrameTest, BottomStaysPutAndFlipsOnlyWhileTheCapsuleIsTooTall) {
  const struct { const char* name; double visibleMinY; double expectedBottom; } kCases[] = {
      {"overflow of 50 moves the bottom down by 50", 0, 50},
      {"but never below the visible area", 80, 80},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FloatingPanelFrame frame([&] { return std::vector<platform::Screen>{{"s", {0, 0, 1000, 450}, {0, c.visibleMinY, 1000, 450 - c.visibleMinY}}}; });
    frame.setFrame({10, 100, 488, 264});
    frame.setPreserveBottomOnResize(true);
    frame.targetBottomY = 100;
    frame.setFrame({10, 100, 488, 400});
    EXPECT_EQ(frame.frame().y, c.expectedBottom);
    frame.setFrame({10, 100, 488, 264});
    EXPECT_EQ(frame.frame().y, 100);  // shrunk again: back on the target
  }
}

TEST_F(FloatingPanelFrameTest, PlacementKeepsTheBodyClearOfTheCaretLine) {
  // The body (inside the 72-point margin) would span 480…600 over a caret at 500…520.
  FloatingPanelFrame::Placement placement{{100, 480}, false, Rect{0, 0, 1920, 1050}, Rect{122, 500, 1, 20}};
  frame_.applyPlacement(placement);
  EXPECT_EQ(frame_.frame().y + 72 + 120, 500);  // the body's top edge on the line's lower bound
  EXPECT_EQ(frame_.frame().x, 100 - 72);
  // Centred placement, pushed inside the visible frame.
  frame_.applyPlacement({{1900, 900}, true, Rect{0, 0, 1920, 1050}, std::nullopt});
  EXPECT_EQ(frame_.frame().x, 1920 - 488);
  EXPECT_EQ(frame_.frame().y, 1050 - 264);
}

TEST_F(FloatingPanelFrameTest, FreezeHoldsTheEntranceFrameButLetsPlacementMoveIt) {
  frame_.setFrame({100, 100, 488, 264});
  frame_.setEntranceGeometryFrozen(true);
  frame_.setContentSize({600, 400});
  EXPECT_EQ(frame_.frame(), (Rect{100, 100, 488, 264}));
  frame_.setFrame({0, 0, 900, 900});
  EXPECT_EQ(frame_.frame(), (Rect{100, 100, 488, 264}));
  frame_.applyPlacement({{500, 500}, false, Rect{0, 0, 1920, 1050}, std::nullopt});
  EXPECT_EQ(frame_.frame().width, 488);
  EXPECT_EQ(frame_.frame().height, 264);
  EXPECT_EQ(frame_.frame().origin(), (platform::Point{428, 428}));
  frame_.setFrameOrigin({7, 7});
  EXPECT_EQ(frame_.frame().origin(), (platform::Point{7, 7}));
}

TEST_F(FloatingPanelFrameTest, LogsAFrameChangeOnlyWhenItMovedMoreThanHalfAPoint) {
  frame_.setFrame({100, 100, 488, 264});
  const auto before = log_->count("panel_frame_changed");
  frame_.setFrameOrigin({100.4, 100});
  EXPECT_EQ(log_->count("panel_frame_changed"), before);
  frame_.setFrameOrigin({101.1, 100});
  EXPECT_EQ(log_->count("panel_frame_changed"), before + 1);
  EXPECT_EQ(log_->count("reason=setFrameOrigin (100.0, 100.0, 488.0, 264.0) -> (101.1, 100.0, 488.0, 264.0)"), 1u);
}

TEST_F(FloatingPanelFrameTest, WithoutScreensNothingIsConstrained) {
  screens_.clear();
  EXPECT_FALSE(frame_.applyPlacement({{5, 5}, false, std::nullopt, std::nullopt}));
  EXPECT_FALSE(frame_.clampFirstFrame(10));
  EXPECT_EQ(log_->count("无法定位屏幕"), 1u);
}

}  // namespace
}  // namespace parlix
