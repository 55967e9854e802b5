// The panel placement ladder: caret, click, mouse, window, fallback screen, with the
// trust checks that make each step fail, and the resolution log line.
#include "Parlix/Input/UIPositioningResolver.h"

#include <memory>

#include <gtest/gtest.h>

#include "Parlix/Input/ScreenCoordinates.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using Strings = std::vector<std::string>;

const Screen kMain{"main", {0, 0, 1440, 900}, {0, 0, 1440, 875}};
const Screen kSide{"side", {1440, 0, 1280, 800}, {1440, 0, 1280, 800}};

PositioningContext trustedContext() {
  PositioningContext c;
  c.trustState = AccessibilityTrustState::trusted;
  c.focusedAppBundleId = "org.gnome.TextEditor";
  c.focusedWindow = Rect{200, 200, 800, 500};
  c.mouseLocation = {10, 10};
  c.screens = {kMain, kSide};
  c.timestamp = 42;
  return c;
}

class UIPositioningResolverTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
};

TEST_F(UIPositioningResolverTest, UntrustedAccessibilityWithoutFallbackScreenStaysAtTheMouse) {
  PositioningContext c = trustedContext();
  c.trustState = AccessibilityTrustState::untrusted;
  c.mouseLocation = {-500, -500};
  auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, 7, c);
  EXPECT_EQ(decision.outcome, PositioningOutcome::degraded(PositioningFailureReason::accessibilityUntrusted));
  EXPECT_EQ(decision.placement, (PositionPlacement{{-500, -500}, PositionAnchorAlignment::center}));
  EXPECT_FALSE(decision.constraintVisibleFrame);
  EXPECT_EQ(failures, Strings{"AXIsProcessTrusted=false"});
  EXPECT_EQ(decision.logDescription(),
            "session=7 trust=untrusted source=none failure=accessibility_untrusted anchor=(-500.0, -500.0) constraint=nil");
}

TEST_F(UIPositioningResolverTest, ATrustedCaretPlacesThePanelLeftAlignedAtItsTop) {
  PositioningContext c = trustedContext();
  c.caretFrame = Rect{400, 300, 1, 18};
  c.caretQuality = CaretResolutionQuality::precise;
  auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(decision.outcome, PositioningOutcome::resolved(PositionSource::caretPosition(*c.caretFrame)));
  EXPECT_EQ(decision.placement, (PositionPlacement{{378, 318}, PositionAnchorAlignment::left}));
  EXPECT_EQ(decision.constraintVisibleFrame, kMain.visibleFrame);
  EXPECT_EQ(decision.caretQuality, CaretResolutionQuality::precise);
  EXPECT_TRUE(failures.empty());

  UIPositioningResolver::logResolution(decision, c, failures);
  EXPECT_EQ(log->count(
                "📍[UI_POS] resolution session=nil trust=trusted outcome=caret windowTrust=trusted anchor=(378.0, 318.0) "
                "alignment=left constraint=(0.0, 0.0, 1440.0, 875.0) constraintSource=screen anchorScreen=main "
                "caret=(400.0, 300.0, 1.0, 18.0) caretScreen=main mouse=(10.0, 10.0) mouseScreen=main fallbackScreen=nil "
                "app=org.gnome.TextEditor window=(200.0, 200.0, 800.0, 500.0) failures=none"),
            1u);
}

TEST_F(UIPositioningResolverTest, ARemoteDesktopSkipsTheCaretAndTakesTheMouseEvenInAnUntrustedWindow) {
  PositioningContext c = trustedContext();
  c.focusedAppBundleId = "xfreerdp";
  c.focusedWindow = Rect{0, 0, 3000, 900};  // wider than 1.6 screens: untrusted
  c.caretFrame = Rect{400, 300, 1, 18};
  c.mouseLocation = {700, 400};
  auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(decision.outcome, PositioningOutcome::resolved(PositionSource::mouseLocation({700, 400})));
  EXPECT_EQ(failures, (Strings{"L1=caret_skipped_remote_app", "L2a=recent_click_nil"}));
  EXPECT_EQ(decision.constraintVisibleFrame, kMain.visibleFrame);
}

TEST_F(UIPositioningResolverTest, AnUntrustedWindowLetsAClickAnywhereOnAScreenThrough) {
  PositioningContext c = trustedContext();
  c.focusedWindow = Rect{0, 0, 2400, 900};  // twice as wide as its screen... almost: 1.67
  c.recentClickLocation = Point{2000, 100};  // on the side screen, far from the window
  auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(decision.outcome, PositioningOutcome::resolved(PositionSource::recentClickLocation({2000, 100})));
  EXPECT_EQ(decision.constraintVisibleFrame, kSide.visibleFrame);
  EXPECT_EQ(failures, Strings{"L1=caret_nil"});

  // In a trusted window the same click is too far away, and the mouse too.
  c.focusedWindow = Rect{200, 200, 800, 500};
  auto [trusted, trustedFailures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(trusted.outcome, PositioningOutcome::resolved(PositionSource::windowCenter(*c.focusedWindow)));
  EXPECT_EQ(trusted.placement.anchor, (Point{600, 450}));
  EXPECT_EQ(trustedFailures, (Strings{"L1=caret_nil", "L2a=recent_click_outside_window", "L2=mouse_outside_window"}));
}

TEST_F(UIPositioningResolverTest, AnEstimatedCaretMoreThanTwentyPointsFromTheClickIsRefused) {
  const struct {
    double dx;
    bool caretTaken;
  } kCases[] = {{20, true}, {21, false}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.dx);
    PositioningContext c = trustedContext();
    c.caretFrame = Rect{400, 300, 2, 20};  // centre (401, 310)
    c.caretQuality = CaretResolutionQuality::estimated;
    c.recentClickLocation = Point{401 + k.dx, 310};
    auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
    EXPECT_EQ(decision.outcome.resolvedSource->kind() == PositionSource::Kind::caretPosition, k.caretTaken);
    if (!k.caretTaken) {
      EXPECT_EQ(failures, Strings{"L1=estimated_caret_contradicts_click"});
      EXPECT_EQ(decision.outcome.resolvedSource->kind(), PositionSource::Kind::recentClickLocation);
      EXPECT_FALSE(decision.caretQuality);
    }
  }
}

TEST_F(UIPositioningResolverTest, AThinCaretOnTheEdgeOfASmallWindowIsRejectedAndTheClickKeepsTheScreenConstraint) {
  PositioningContext c = trustedContext();
  c.focusedWindow = Rect{100, 100, 400, 200};
  c.caretFrame = Rect{150, 100, 2, 1};  // one point high, on the window's bottom edge
  c.recentClickLocation = Point{300, 200};
  auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(failures, Strings{"L1=caret_edge_panel_outside_window"});
  EXPECT_EQ(decision.outcome, PositioningOutcome::resolved(PositionSource::recentClickLocation({300, 200})));
  EXPECT_EQ(decision.constraintVisibleFrame, kMain.visibleFrame);
  EXPECT_EQ(log->count("📍[UI_POS] L1 reject caret edge panel outside window app=org.gnome.TextEditor caret=(150.0, 100.0, 2.0, 1.0) "
                       "preferredVisualFrame=(56.0, 29.0, 488.0, 264.0) window=(100.0, 100.0, 400.0, 200.0) windowConstraint=nil"),
            1u);
  EXPECT_EQ(log->count("📍[UI_POS] window constraint too small: intersection=(100.0, 100.0, 400.0, 200.0) minVisual=(488.0, 264.0) "
                       "window=(100.0, 100.0, 400.0, 200.0)"),
            1u);

  // In a large window the rejected edge caret narrows the click's constraint to the window.
  c.focusedWindow = Rect{100, 100, 1000, 600};
  c.caretFrame = Rect{150, 699, 2, 1};  // on the top edge
  c.recentClickLocation = Point{300, 650};
  auto [large, largeFailures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(largeFailures, Strings{"L1=caret_edge_panel_outside_window"});
  EXPECT_EQ(large.constraintVisibleFrame, (Rect{100, 100, 1000, 600}));
}

TEST_F(UIPositioningResolverTest, APinnedClickIgnoresTrustAndTheLadder) {
  PositioningContext c = trustedContext();
  c.trustState = AccessibilityTrustState::untrusted;
  auto [decision, failures] = UIPositioningResolver::resolve(PositionSource::recentClickLocation({1500, 50}), 3, c);
  EXPECT_EQ(decision.outcome, PositioningOutcome::resolved(PositionSource::recentClickLocation({1500, 50})));
  EXPECT_EQ(decision.placement, (PositionPlacement{{1500, 50}, PositionAnchorAlignment::center}));
  EXPECT_EQ(decision.constraintVisibleFrame, kSide.visibleFrame);
  EXPECT_TRUE(failures.empty());
}

TEST_F(UIPositioningResolverTest, APinnedCaretInARemoteAppFallsThroughTheLadder) {
  PositioningContext c = trustedContext();
  c.focusedAppBundleId = "org.remmina.Remmina";
  c.mouseLocation = {600, 400};
  auto [decision, failures] = UIPositioningResolver::resolve(PositionSource::caretPosition({400, 300, 1, 18}), 3, c);
  EXPECT_EQ(failures, (Strings{"L0=forced_caret_remote_app", "L1=caret_skipped_remote_app", "L2a=recent_click_nil"}));
  EXPECT_EQ(decision.outcome, PositioningOutcome::resolved(PositionSource::mouseLocation({600, 400})));
}

TEST_F(UIPositioningResolverTest, WhenEverythingFailsTheLadderEndsDegradedAtTheMouse) {
  PositioningContext c = trustedContext();
  c.focusedWindow = Rect{0, 0, 0, 0};  // invalid: untrusted
  c.caretFrame = Rect{5000, 5000, 1, 10};  // on no screen
  c.recentClickLocation = Point{0, 0};
  c.mouseLocation = {300, 300};
  auto [decision, failures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(failures, (Strings{"L1=caret_untrusted", "L2a=recent_click_outside_window", "L2=mouse_outside_window",
                               "L3=window_untrusted", "L4=missing_fallback_screen"}));
  EXPECT_EQ(decision.outcome, PositioningOutcome::degraded(PositioningFailureReason::missingFallbackScreen));
  EXPECT_EQ(decision.placement.anchor, (Point{300, 300}));
  EXPECT_EQ(decision.constraintVisibleFrame, kMain.visibleFrame);

  c.fallbackScreen = kSide;
  auto [fallback, fallbackFailures] = UIPositioningResolver::resolve(std::nullopt, std::nullopt, c);
  EXPECT_EQ(fallback.outcome, PositioningOutcome::resolved(PositionSource::screenBottom(kSide)));
  EXPECT_EQ(fallback.placement.anchor, (Point{2080, 0}));
  UIPositioningResolver::logResolution(fallback, c, fallbackFailures);
  EXPECT_EQ(log->count("outcome=screenBottom windowTrust=untrusted(invalid)"), 1u);
}

TEST_F(UIPositioningResolverTest, TheCaretAnchorStaysWithinTheWindow) {
  const Rect window{200, 200, 800, 500};
  EXPECT_EQ(UIPositioningResolver::caretAnchor({100, 50, 1, 10}, window), (Point{78, 200}));
  EXPECT_EQ(UIPositioningResolver::caretAnchor({990, 800, 1, 10}, window), (Point{828, 700}));
  EXPECT_EQ(UIPositioningResolver::caretAnchor({100, 50, 1, 10}, std::nullopt), (Point{78, 60}));
}

TEST_F(UIPositioningResolverTest, TheCoordinateFlipMapsTheTopLeftDesktopOntoTheBottomLeftOne) {
  // A 1280×800 X screen: a rectangle 10 px below the top comes out 10 px below the top.
  EXPECT_EQ(ScreenCoordinates::flipped(Rect{100, 10, 50, 20}, 800), (Rect{100, 770, 50, 20}));
  EXPECT_EQ(ScreenCoordinates::flipped(Point{5, 0}, 800), (Point{5, 800}));
  EXPECT_EQ(ScreenCoordinates::desktopHeight({kMain, kSide}), 900);
}

}  // namespace
}  // namespace parlix
