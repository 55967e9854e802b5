// The panel's per-showing placement state, the global click tracker and Escape taken
// only while the panel shows.
#include <gtest/gtest.h>

#include "Parlix/Input/EscapeKeyInterceptor.h"
#include "Parlix/Input/GlobalClickTracker.h"
#include "Parlix/Input/GlobalInputAvailability.h"
#include "Parlix/Input/HUDPositioningSession.h"
#include "Platform/Desktop/X11InputKeyTable.h"
#include "tests/Parlix/Input/InputFakes.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

PositioningDecision decision(std::optional<uint64_t> session, PositionSource source) {
  PositioningDecision d;
  d.sessionID = session;
  d.outcome = PositioningOutcome::resolved(std::move(source));
  return d;
}

TEST(HUDPositioningSessionTest, OlderDecisionsAreIgnoredAndADragLastsForItsSession) {
  HUDPositioningSession s;
  s.beginSession(8, false);
  EXPECT_FALSE(s.accept(decision(7, PositionSource::mouseLocation({1, 1}))));
  EXPECT_FALSE(s.currentDecision);
  EXPECT_TRUE(s.accept(decision(8, PositionSource::mouseLocation({2, 2}))));
  EXPECT_TRUE(s.accept(decision(std::nullopt, PositionSource::mouseLocation({3, 3}))));  // session-less: always

  s.mode = HUDPositioningSession::Mode::manual({50, 60});
  s.beginSession(8, false);
  EXPECT_TRUE(s.mode.sessionManual);
  s.beginSession(9, false);
  EXPECT_FALSE(s.mode.sessionManual);
}

TEST(HUDPositioningSessionTest, RebeginningKeepsTheDecisionOnlyWhenAskedAndPinsTheFirstAppliedSource) {
  HUDPositioningSession s;
  s.beginSession(3, false);
  s.accept(decision(3, PositionSource::caretPosition({1, 2, 1, 18})));
  s.beginSession(3, true);
  ASSERT_TRUE(s.currentDecision);
  s.beginSession(3, false);
  EXPECT_FALSE(s.currentDecision);

  const auto bottom = PositionSource::screenBottom({"s", {0, 0, 10, 10}, {0, 0, 10, 10}});
  s.recordApplied(decision(3, bottom), bottom);
  EXPECT_FALSE(s.mode.pinnedSource);  // the screen bottom never pins
  const auto caret = PositionSource::caretPosition({1, 2, 1, 18});
  s.recordApplied(decision(3, caret), caret);
  s.recordApplied(decision(3, PositionSource::mouseLocation({5, 5})), PositionSource::mouseLocation({5, 5}));
  ASSERT_TRUE(s.mode.pinnedSource);
  EXPECT_EQ(*s.mode.pinnedSource, caret);
  s.reset();
  EXPECT_FALSE(s.mode.pinnedSource);
  EXPECT_FALSE(s.lastAppliedDecision);
}

TEST(GlobalClickTrackerTest, RemembersLeftClicksOnlyAndStartsOnceTrusted) {
  test::FakeGlobalInput input;
  GlobalClickTracker tracker;
  input.trusted = false;
  tracker.startTracking(input);
  EXPECT_FALSE(tracker.isTracking());
  input.trusted = true;
  tracker.startTracking(input);
  tracker.startTracking(input);
  EXPECT_EQ(input.mouseMonitorCount(), 1u);
  input.button(3, true, 0, {1, 1});
  input.button(1, true, 0, {40, 50});
  input.button(1, false, 0, {90, 90});
  EXPECT_EQ(tracker.lastClickPosition(), (platform::Point{40, 50}));
  EXPECT_TRUE(tracker.recentClick(std::chrono::system_clock::now()));
  EXPECT_FALSE(tracker.recentClick(std::chrono::system_clock::now() + std::chrono::seconds(11)));
}

TEST(EscapeKeyInterceptorTest, TakesEscapeOnlyWhileEnabledAndListensWhenAnotherAppHoldsIt) {
  auto log = test::LogRecorder::install();
  test::FakeKeyGrabbing grabs;
  test::FakeGlobalInput input;
  bool showing = true;
  int intercepted = 0;
  const Shortcut escape{platform::VirtualKey::escape, 0};
  {
    EscapeKeyInterceptor interceptor([&] { return showing; }, [&] { ++intercepted; });
    ASSERT_TRUE(interceptor.install(&grabs, &input));
    EXPECT_FALSE(grabs.isGrabbed(escape));
    interceptor.setEnabled(true);
    interceptor.setEnabled(true);
    EXPECT_EQ(grabs.grabs.size(), 1u);
    grabs.press(escape, true);
    grabs.press(escape, false);  // the release is taken too, but runs nothing
    EXPECT_EQ(intercepted, 1);
    interceptor.setEnabled(false);
    EXPECT_FALSE(grabs.isGrabbed(escape));
  }
  // Held elsewhere: presses are still seen through the listener, once per press.
  grabs.taken.insert(escape.description());
  EscapeKeyInterceptor interceptor([&] { return showing; }, [&] { ++intercepted; });
  interceptor.install(&grabs, &input);
  interceptor.setEnabled(true);
  EXPECT_TRUE(interceptor.isListenOnly());
  input.keyDown(platform::VirtualKey::escape);
  input.keyDown(platform::VirtualKey::space);
  EXPECT_EQ(intercepted, 2);
  interceptor.setEnabled(false);
  input.keyDown(platform::VirtualKey::escape);
  EXPECT_EQ(intercepted, 2);
  EXPECT_EQ(log->count("退化为全局监听"), 1u);
}

TEST(GlobalInputAvailabilityTest, OnlyX11LetsHotkeysWorkAndTheOthersSayWhy) {
  EXPECT_FALSE(globalInputUnavailableReason(platform::DisplayServer::x11));
  const auto wayland = globalInputUnavailableReason(platform::DisplayServer::wayland);
  ASSERT_TRUE(wayland);
  EXPECT_NE(wayland->find("X11"), std::string::npos);
  EXPECT_TRUE(globalInputUnavailableReason(platform::DisplayServer::none));
}

}  // namespace
}  // namespace parlix
