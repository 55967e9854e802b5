// The hotkey-time caret anchor: captures of the application in front, the generations
// that make an old caret unusable, the store rules and the hotkey's short wait.
#include <gtest/gtest.h>

#include "Parlix/Input/HotkeyAnchorCache.h"
#include "tests/Parlix/Input/InputFakes.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using Anchor = HotkeyAnchorCache::Anchor;
using Status = FocusAXExecuting::Status;

class FakeExecutor final : public FocusAXExecuting {
 public:
  struct Pending {
    Request request;
    std::function<void(Outcome)> done;
  };
  void perform(const Request& request, std::function<void(Outcome)> done) override {
    pending.push_back({request, std::move(done)});
  }
  void retargetGeometryObserver(std::optional<int32_t> pid) override { retargets.push_back(pid); }

  // Answers the oldest capture, with a caret of its application when `quality` is set.
  void answer(double capturedAt, std::optional<CompletionCaretQuality> quality = CompletionCaretQuality::precise,
              Status status = Status::captured) {
    ASSERT_FALSE(pending.empty());
    Pending p = std::move(pending.front());
    pending.erase(pending.begin());
    Outcome outcome{status, std::nullopt};
    if (quality) {
      Anchor a;
      a.bundleID = p.request.app.bundleId;
      a.appPID = p.request.app.pid;
      a.caretRect = {100, 500, 1, 18};
      a.quality = *quality;
      a.capturedAt = capturedAt;
      a.windowIdentity = 7;
      a.fieldIdentity = 9;
      a.context = p.request.geometryContext;
      outcome.geometry = a;
    }
    p.done(outcome);
  }
  std::vector<Pending> pending;
  std::vector<std::optional<int32_t>> retargets;
};

class HotkeyAnchorCacheTest : public ::testing::Test {
 protected:
  HotkeyAnchorCacheTest() : log_(test::LogRecorder::install()) {
    AnchorCacheEnvironment env;
    env.scheduler = &clock_;
    env.input = &input_;
    env.executor = &executor_;
    env.frontmostApplication = [this] { return front_; };
    env.isSecureInputEnabled = [this] { return secureInput_; };
    env.ownPid = 1;
    env.ownBundleID = "parlix";
    env.onboardingPracticeFieldFrame = [this] { return practiceField_; };
    cache_.configure(env);
  }
  double now() const { return clock_.uptime(); }

  std::shared_ptr<test::LogRecorder> log_;
  test::ManualScheduler clock_;
  test::FakeGlobalInput input_;
  FakeExecutor executor_;
  std::optional<FocusedAppSnapshot> front_ = FocusedAppSnapshot{42, "org.gnome.TextEditor", "Text Editor"};
  bool secureInput_ = false;
  std::optional<platform::Rect> practiceField_;
  HotkeyAnchorCache cache_;
};

TEST_F(HotkeyAnchorCacheTest, PollsTheFrontApplicationAndAnyClickOrKeyMakesTheCaretStale) {
  cache_.startPolling();
  ASSERT_EQ(executor_.pending.size(), 1u);
  EXPECT_EQ(executor_.pending[0].request.app.pid, 42);
  EXPECT_EQ(executor_.retargets, (std::vector<std::optional<int32_t>>{42}));
  executor_.answer(now());
  ASSERT_TRUE(cache_.anchor(now()));

  input_.keyDown(std::nullopt);  // typing moves the caret
  EXPECT_FALSE(cache_.anchor(now()));
  ASSERT_EQ(executor_.pending.size(), 1u);  // and a new capture starts at once
  executor_.answer(now());
  EXPECT_TRUE(cache_.anchor(now()));
  input_.button(1, true, now());
  EXPECT_FALSE(cache_.cachedAnchor());
  executor_.answer(now());
  cache_.screenParametersChanged();
  EXPECT_FALSE(cache_.cachedAnchor());
  EXPECT_EQ(cache_.currentScreenGeneration(), 1);

  // Polls run five times a second, one at a time.
  const auto before = executor_.pending.size();
  clock_.advance(0.21);
  EXPECT_EQ(executor_.pending.size(), before);  // the one in flight is not doubled
  executor_.answer(now());
  clock_.advance(0.2);
  EXPECT_EQ(executor_.pending.size(), 1u);
}

TEST_F(HotkeyAnchorCacheTest, StoreKeepsTheNewestCaptureOfTheCurrentGenerations) {
  cache_.startPolling();
  const auto context = executor_.pending[0].request.geometryContext;
  executor_.answer(now());
  const Anchor good = *cache_.cachedAnchor();

  // A failed capture keeps the good anchor; a capture of an older sequence, or taken
  // earlier than the cached one, is discarded.
  cache_.store(std::nullopt, context);
  EXPECT_EQ(cache_.cachedAnchor(), good);
  Anchor older = good;
  older.capturedAt -= 1;
  older.caretRect.x = 5;
  cache_.store(older, context);
  EXPECT_EQ(cache_.cachedAnchor(), good);
  Anchor other = good;
  other.caretRect.x = 6;
  other.context.captureSequence = context.captureSequence - 1;
  cache_.store(other, other.context);
  EXPECT_EQ(cache_.cachedAnchor(), good);
  // A candidate stamped with another context than the one it is stored under is refused.
  Anchor mismatched = good;
  mismatched.caretRect.x = 8;
  mismatched.context.captureSequence += 1;
  cache_.store(mismatched, context);
  EXPECT_EQ(cache_.cachedAnchor(), good);
  // From a stale generation nothing is stored.
  cache_.invalidate();
  cache_.store(good, context);
  EXPECT_FALSE(cache_.cachedAnchor());
}

TEST_F(HotkeyAnchorCacheTest, AnAnchorIsUsableOnlyFreshPreciseAndOfTheSameApplication) {
  cache_.startPolling();
  const double t = now();
  executor_.answer(t);
  EXPECT_TRUE(cache_.anchor(t + 0.5));
  EXPECT_FALSE(cache_.anchor(t + 0.51));
  EXPECT_FALSE(cache_.anchor(t - 0.01));
  EXPECT_EQ(HotkeyAnchorCache::ageMilliseconds(*cache_.cachedAnchor(), t + 0.4), 400);
  EXPECT_EQ(HotkeyAnchorCache::ageMilliseconds(*cache_.cachedAnchor(), t - 1), 0);

  const Anchor a = *cache_.cachedAnchor();
  const std::vector<platform::Rect> screens = {{0, 0, 1920, 1080}};
  EXPECT_TRUE(cache_.isUsable(a, 42, "org.gnome.TextEditor", screens));
  EXPECT_FALSE(cache_.isUsable(a, 43, "org.gnome.TextEditor", screens));
  EXPECT_FALSE(cache_.isUsable(a, 42, std::nullopt, screens));
  EXPECT_FALSE(cache_.isUsable(a, std::nullopt, "org.gnome.TextEditor", screens));
  EXPECT_FALSE(cache_.isUsable(a, 42, "org.gnome.TextEditor", {{2000, 0, 100, 100}}));
  EXPECT_FALSE(cache_.isUsable(a, 42, "org.gnome.TextEditor", {}));

  // Only an exact or estimated-inline caret counts.
  input_.keyDown(std::nullopt);
  executor_.answer(now(), CompletionCaretQuality::elementFrame);
  EXPECT_TRUE(cache_.cachedAnchor());
  EXPECT_FALSE(cache_.anchor(now()));
}

TEST_F(HotkeyAnchorCacheTest, NothingIsCapturedFromThisAppUnderSecureInputOrWithoutAFrontApp) {
  front_ = FocusedAppSnapshot{1, "parlix", "Parlix"};
  cache_.startPolling();
  EXPECT_TRUE(executor_.pending.empty());
  front_ = FocusedAppSnapshot{42, "org.gnome.TextEditor", "Text Editor"};
  clock_.advance(0.2);
  executor_.answer(now());
  ASSERT_TRUE(cache_.cachedAnchor());
  secureInput_ = true;
  clock_.advance(0.2);
  EXPECT_FALSE(cache_.cachedAnchor());
  EXPECT_TRUE(executor_.pending.empty());
  EXPECT_EQ(executor_.retargets.back(), std::nullopt);
  secureInput_ = false;
  front_.reset();
  clock_.advance(0.2);
  EXPECT_TRUE(executor_.pending.empty());
}

TEST_F(HotkeyAnchorCacheTest, PausesWhileLockedAndResumesWithAPoll) {
  cache_.startPolling();
  executor_.answer(now());
  cache_.setPaused(true, "org.freedesktop.ScreenSaver.locked", true);
  cache_.setPaused(true, "again", true);
  clock_.advance(1);
  EXPECT_TRUE(executor_.pending.empty());
  cache_.setPaused(false, "org.freedesktop.ScreenSaver.unlocked", true);
  EXPECT_EQ(executor_.pending.size(), 1u);
  EXPECT_EQ(log_->count("📍[UI_POS] anchor_poll paused reason=org.freedesktop.ScreenSaver.locked"), 1u);
  EXPECT_EQ(log_->count("📍[UI_POS] anchor_poll resumed reason=org.freedesktop.ScreenSaver.unlocked"), 1u);
  EXPECT_EQ(log_->count("reason=again"), 0u);
}

TEST_F(HotkeyAnchorCacheTest, HotkeyGoesOnAtOnceWhenFreshOtherwiseWaitsAtMostEightyMilliseconds) {
  cache_.startPolling();
  executor_.answer(now());
  int done = 0;
  cache_.prepareForHotkey(front_, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(executor_.pending.empty());

  input_.keyDown(std::nullopt);  // a capture is now in flight
  cache_.prepareForHotkey(front_, [&] { ++done; });
  EXPECT_EQ(done, 1);
  executor_.answer(now());
  EXPECT_EQ(done, 2);  // the capture came first

  input_.keyDown(std::nullopt);
  cache_.prepareForHotkey(front_, [&] { ++done; });
  clock_.advance(0.079);
  EXPECT_EQ(done, 2);
  clock_.advance(0.002);
  EXPECT_EQ(done, 3);  // the time-out came first
  executor_.answer(now());
  EXPECT_EQ(done, 3);  // and the capture later changes nothing
}

TEST_F(HotkeyAnchorCacheTest, OnboardingPracticeFieldWinsOverTheCache) {
  cache_.startPolling();
  executor_.answer(now());
  practiceField_ = platform::Rect{300, 300, 200, 24};
  const auto a = cache_.anchor(now());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->caretRect, *practiceField_);
  EXPECT_EQ(a->caretSource, "onboarding-field");
  EXPECT_EQ(a->appPID, 1);
  EXPECT_EQ(a->context.captureSequence, 0);
}

}  // namespace
}  // namespace parlix
