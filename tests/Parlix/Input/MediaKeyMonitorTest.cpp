// Headset gestures: the click resolver's timing rules and the monitor's headset filter,
// swallowing and fall-back.
#include <gtest/gtest.h>

#include "Parlix/Input/MediaKeyMonitor.h"
#include "tests/Parlix/Input/InputFakes.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using R = MediaKeyResolution;

TEST(MediaKeyClickResolverTest, TurnsPressesIntoClicks) {
  struct Step {
    bool down;
    double t;
    R expected;
  };
  const struct { const char* name; bool doubleClick; std::vector<Step> steps; } kCases[] = {
      {"single click, no wait", false, {{true, 0, R::none()}, {false, 0.2, R::emitting(MediaKeyGesture::singleClick)}}},
      {"long press", false, {{true, 0, R::none()}, {false, 0.5, R::none()}}},
      {"up without down", true, {{false, 1, R::none()}}},
      {"lone click waits", true, {{true, 0, R::none()}, {false, 0.1, R::scheduleTimeout(0.5)}}},
      {"double click", true,
       {{true, 0, R::none()}, {false, 0.1, R::scheduleTimeout(0.5)}, {true, 0.3, R::none()},
        {false, 0.6, R::emitting(MediaKeyGesture::doubleClick)}}},
      {"second click too late", true,
       {{true, 0, R::none()}, {false, 0.1, R::scheduleTimeout(0.5)}, {true, 0.9, R::none()},
        {false, 1.1, R::scheduleTimeout(1.5)}}},
      {"long second press cancels the pending click", true,
       {{true, 0, R::none()}, {false, 0.1, R::scheduleTimeout(0.5)}, {true, 0.3, R::none()}, {false, 0.9, R::none()}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MediaKeyClickResolver resolver;
    resolver.detectsDoubleClick = c.doubleClick;
    for (const auto& s : c.steps) EXPECT_EQ(resolver.handle(s.down, s.t), s.expected) << s.t;
  }
}

class MediaKeyMonitorTest : public ::testing::Test {
 protected:
  MediaKeyMonitorTest() : log_(test::LogRecorder::install()) {
    monitor_.onGesture = [this](MediaKeyGesture g) { gestures_.push_back(g); };
    tap_.headsets = {7};
  }
  std::shared_ptr<test::LogRecorder> log_;
  test::ManualScheduler scheduler_;
  test::FakeMediaKeyTap tap_;
  bool trusted_ = true;
  MediaKeyMonitor monitor_{tap_, scheduler_, [this] { return trusted_; }};
  std::vector<MediaKeyGesture> gestures_;
};

TEST_F(MediaKeyMonitorTest, BoundHeadsetVolumeButtonsAreTakenOthersPassUntouched) {
  monitor_.setBoundGestures({MediaKeyGesture::volumeDown});
  monitor_.start();
  EXPECT_EQ(tap_.swallowed, (std::set<int>{1}));
  const struct { const char* name; MediaKeyEvent event; bool swallowed; } kCases[] = {
      {"headset down", {1, true, false, 7}, true},
      {"headset repeat", {1, true, true, 7}, true},
      {"headset up", {1, false, false, 7}, true},
      {"keyboard's volume key", {1, true, false, 3}, false},
      {"unknown sender", {1, true, false, 0}, false},
      {"unbound volume up", {0, true, false, 7}, false},
      {"play is never taken", {16, true, false, 7}, false},
      {"other key", {5, true, false, 7}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitor_.handleTapEvent(c.event), c.swallowed);
  }
  EXPECT_EQ(gestures_, (std::vector<MediaKeyGesture>{MediaKeyGesture::volumeDown}));
  EXPECT_EQ(tap_.lookups, 2);  // senders 7 and 3, each looked up once
}

TEST_F(MediaKeyMonitorTest, LoneClickIsReportedAfterItsWaitAndPlayRepeatsAreIgnored) {
  monitor_.setBoundGestures({MediaKeyGesture::doubleClick});
  monitor_.start();
  tap_.send(16, true, 7);
  scheduler_.advance(0.1);
  tap_.send(16, true, 7, true);
  tap_.send(16, false, 7);
  scheduler_.advance(0.39);
  EXPECT_TRUE(gestures_.empty());
  scheduler_.advance(0.02);
  EXPECT_EQ(gestures_, (std::vector<MediaKeyGesture>{MediaKeyGesture::singleClick}));
  EXPECT_EQ(log_->count("MediaKeyMonitor: 手势 singleClick"), 1u);
}

TEST_F(MediaKeyMonitorTest, StartsOnlyWhenTrustedAndSaysWhenKeysCannotBeTaken) {
  trusted_ = false;
  monitor_.start();
  EXPECT_FALSE(monitor_.isListening());
  EXPECT_EQ(tap_.starts, 0);

  trusted_ = true;
  tap_.startResult = MediaKeyTap::StartResult::failed;
  monitor_.start();
  EXPECT_FALSE(monitor_.isListening());
  EXPECT_EQ(log_->count("MediaKeyMonitor: CGEventTap 创建失败"), 1u);

  tap_.startResult = MediaKeyTap::StartResult::active;
  tap_.canSwallow = false;
  monitor_.setBoundGestures({MediaKeyGesture::volumeUp});
  monitor_.start();
  monitor_.start();
  EXPECT_TRUE(monitor_.isListening());
  EXPECT_EQ(tap_.starts, 2);
  EXPECT_EQ(log_->count("音量键绑定无法抑制系统音量"), 1u);
  EXPECT_EQ(log_->count("MediaKeyMonitor: 耳机线控监听已启动"), 1u);

  // Stop and start keep the bound gestures and the headset cache.
  EXPECT_TRUE(monitor_.handleTapEvent({0, true, false, 7}));
  monitor_.stop();
  monitor_.start();
  EXPECT_TRUE(monitor_.handleTapEvent({0, true, false, 7}));
  EXPECT_EQ(tap_.lookups, 1);
}

}  // namespace
}  // namespace parlix
