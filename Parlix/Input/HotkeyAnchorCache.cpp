// The hotkey-time caret anchor: polling, invalidation by generations, storing and reading.
#include "Parlix/Input/HotkeyAnchorCache.h"

#include <algorithm>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 200ms;
constexpr double kFreshness = 0.5;       // seconds an anchor stays usable
constexpr auto kHotkeyWait = 80ms;       // the most a hotkey waits for a capture

bool sameApp(const std::optional<int32_t>& pidA, const std::optional<std::string>& bundleA, int32_t pidB,
             const std::optional<std::string>& bundleB) {
  return pidA && *pidA == pidB && bundleA == bundleB;
}

}  // namespace

HotkeyAnchorCache& HotkeyAnchorCache::shared() {
  static HotkeyAnchorCache cache;
  return cache;
}

HotkeyAnchorCache::~HotkeyAnchorCache() {
  if (polling_) stopPolling();
}

void HotkeyAnchorCache::configure(AnchorCacheEnvironment environment) { environment_ = std::move(environment); }

void HotkeyAnchorCache::startPolling() {
  if (!isAvailable() || polling_ || !environment_.isTrusted()) return;
  if (auto* input = environment_.input) {
    // Clicks, scrolls and keys can move the caret: the cached one is wrong at once.
    monitors_.push_back(input->addMouseButtonMonitor([this](const MouseButtonChange& e) {
      if (!e.isDown) return;
      bump();
      poll(false);
    }));
    monitors_.push_back(input->addKeyDownMonitor([this](std::optional<uint16_t>) {
      bump();
      poll(false);
    }));
  }
  polling_ = true;
  scheduleTick();
  tick();
}

void HotkeyAnchorCache::scheduleTick() {
  pollTimer_ = environment_.scheduler->after(kPollInterval, [this] {
    scheduleTick();
    tick();
  });
}

void HotkeyAnchorCache::stopPolling() {
  pollTimer_.cancel();
  captureToken_ = 0;
  captureInFlight_ = false;
  repollRequested_ = false;
  refreshHook = nullptr;
  if (auto* input = environment_.input) {
    for (auto token : monitors_) input->removeMonitor(token);
  }
  monitors_.clear();
  isPaused_ = false;
  polling_ = false;
  forgetApp();
  bump();
  for (auto& waiter : std::exchange(captureWaiters_, {})) waiter();
}

void HotkeyAnchorCache::forgetApp() {
  rememberedApp_.reset();
  if (environment_.executor) environment_.executor->retargetGeometryObserver(std::nullopt);
}

void HotkeyAnchorCache::tick() {
  if (!environment_.isTrusted() || environment_.isSecureInputEnabled()) {
    bump();
    if (rememberedApp_) forgetApp();
  }
  if (refreshHook && refreshHook()) return;
  poll(false);
}

void HotkeyAnchorCache::poll(bool force) {
  if (force && captureInFlight_) {
    repollRequested_ = true;
    return;
  }
  if (!polling_ || !environment_.isTrusted() || environment_.isSecureInputEnabled() || captureInFlight_) return;
  const auto app = environment_.frontmostApplication ? environment_.frontmostApplication() : std::nullopt;
  if (!app) return;
  const auto context = beginCapture(*app);
  if (!context) return;
  const bool bypass = force || repollRequested_;
  repollRequested_ = false;
  captureInFlight_ = true;
  const uint64_t token = ++captureToken_ == 0 ? ++captureToken_ : captureToken_;
  const int64_t generation = currentGeneration_, screenGeneration = currentScreenGeneration_;
  environment_.executor->perform({*app, *context, bypass}, [this, token, context = *context, generation,
                                                             screenGeneration](FocusAXExecuting::Outcome outcome) {
    if (token != captureToken_ || !captureInFlight_) return;  // stopped meanwhile
    if (outcome.status != FocusAXExecuting::Status::superseded) store(outcome.geometry, context);
    captureInFlight_ = false;
    for (auto& waiter : std::exchange(captureWaiters_, {})) waiter();
    if (currentGeneration_ != generation || currentScreenGeneration_ != screenGeneration) {
      poll(false);
    } else if (repollRequested_) {
      if (!cachedAnchor_) {
        poll(false);
      } else {
        repollRequested_ = false;
      }
    }
  });
}

std::optional<HotkeyAnchorCache::CaptureContext> HotkeyAnchorCache::beginCapture(const FocusedAppSnapshot& app) {
  if (!environment_.pollingAllowed || !environment_.isTrusted() || environment_.isSecureInputEnabled() ||
      app.pid == environment_.ownPid) {
    bump();
    return std::nullopt;
  }
  const auto front = environment_.frontmostApplication ? environment_.frontmostApplication() : std::nullopt;
  if (!front || front->pid != app.pid) {
    bump();
    return std::nullopt;
  }
  if (!(rememberedApp_ && rememberedApp_->pid == app.pid && rememberedApp_->bundleId == app.bundleId)) {
    // The focus moved to another application.
    bump();
    rememberedApp_ = app;
    if (environment_.executor) environment_.executor->retargetGeometryObserver(app.pid);
  }
  return CaptureContext{currentGeneration_, currentScreenGeneration_, ++captureSequence_};
}

void HotkeyAnchorCache::store(const std::optional<Anchor>& candidate, const CaptureContext& context) {
  if (context.generation != currentGeneration_ || context.screenGeneration != currentScreenGeneration_ ||
      context.captureSequence < lastAcceptedSequence_) {
    return;
  }
  if (!candidate) {
    // A failed capture never removes a good anchor.
    if (!cachedAnchor_) lastAcceptedSequence_ = context.captureSequence;
    return;
  }
  if (candidate != cachedAnchor_ && !(candidate->context == context)) return;
  if (cachedAnchor_ && candidate->capturedAt < cachedAnchor_->capturedAt) return;
  lastAcceptedSequence_ = context.captureSequence;
  cachedAnchor_ = candidate;
}

void HotkeyAnchorCache::invalidate() { bump(); }

void HotkeyAnchorCache::applicationActivated(const std::string& reason) {
  if (isPaused_ && !environment_.isScreenLocked()) setPaused(false, reason, false);
  bump();
  poll(false);
}

void HotkeyAnchorCache::screenParametersChanged() {
  ++currentScreenGeneration_;
  bump();
  poll(false);
}

void HotkeyAnchorCache::setPaused(bool paused, const std::string& reason, bool refreshOnResume) {
  if (!polling_ || paused == isPaused_) return;
  isPaused_ = paused;
  AppLogger::positioning().info(std::string("📍[UI_POS] anchor_poll ") + (paused ? "paused" : "resumed") +
                                " reason=" + reason);
  if (paused) {
    pollTimer_.cancel();
    return;
  }
  if (refreshOnResume) tick();
  scheduleTick();
}

void HotkeyAnchorCache::prepareForHotkey(const std::optional<FocusedAppSnapshot>& app, std::function<void()> done) {
  if (isPaused_ && !environment_.isScreenLocked()) setPaused(false, "hotkey", false);
  if (app && cachedAnchor_ && sameApp(cachedAnchor_->appPID, cachedAnchor_->bundleID, app->pid, app->bundleId) &&
      cachedAnchor_->context.generation == currentGeneration_ &&
      cachedAnchor_->context.screenGeneration == currentScreenGeneration_ &&
      uptime() - cachedAnchor_->capturedAt <= kFreshness) {
    done();
    return;
  }
  poll(true);
  if (!captureInFlight_) {
    done();
    return;
  }
  // Whichever comes first, the capture or the time-out, lets the hotkey go on.
  auto once = std::make_shared<std::function<void()>>(std::move(done));
  auto finish = [once] {
    if (*once) std::exchange(*once, nullptr)();
  };
  captureWaiters_.push_back(finish);
  auto timeout = std::make_shared<ScheduledTask>(environment_.scheduler->after(kHotkeyWait, finish));
  captureWaiters_.push_back([timeout] { timeout->cancel(); });
}

std::optional<HotkeyAnchorCache::Anchor> HotkeyAnchorCache::anchor(double at) const {
  if (environment_.onboardingPracticeFieldFrame) {
    if (const auto field = environment_.onboardingPracticeFieldFrame()) {
      Anchor a;
      a.bundleID = environment_.ownBundleID;
      a.appPID = environment_.ownPid;
      a.caretRect = *field;
      a.quality = CompletionCaretQuality::precise;
      a.caretSource = "onboarding-field";
      a.capturedAt = at;
      a.windowIdentity = a.fieldIdentity = 1;
      a.context = {currentGeneration_, currentScreenGeneration_, 0};
      return a;
    }
  }
  if (!cachedAnchor_) return std::nullopt;
  const Anchor& a = *cachedAnchor_;
  const bool goodQuality =
      a.quality == CompletionCaretQuality::precise || a.quality == CompletionCaretQuality::estimatedInline;
  const double age = at - a.capturedAt;
  if (!goodQuality || a.context.generation != currentGeneration_ ||
      a.context.screenGeneration != currentScreenGeneration_ || a.windowIdentity == 0 || a.fieldIdentity == 0 ||
      age < 0 || age > kFreshness) {
    return std::nullopt;
  }
  return a;
}

bool HotkeyAnchorCache::isUsable(const Anchor& a, std::optional<int32_t> pid, const std::optional<std::string>& bundleID,
                                 const std::vector<platform::Rect>& screenFrames) const {
  if (!pid) return false;
  if (a.quality != CompletionCaretQuality::precise && a.quality != CompletionCaretQuality::estimatedInline) return false;
  if (!a.appPID || *a.appPID != *pid || a.bundleID != bundleID) return false;
  if (a.context.generation != currentGeneration_ || a.context.screenGeneration != currentScreenGeneration_) return false;
  if (a.windowIdentity == 0 || a.fieldIdentity == 0) return false;
  const platform::Point center = a.caretRect.center();
  return std::any_of(screenFrames.begin(), screenFrames.end(), [&](const auto& f) { return f.contains(center); });
}

int64_t HotkeyAnchorCache::ageMilliseconds(const Anchor& anchor, double at) {
  // Truncated to whole milliseconds; the nudge keeps 0.4 s from reading as 399 ms.
  return std::max<int64_t>(static_cast<int64_t>((at - anchor.capturedAt) * 1000 + 1e-6), 0);
}

}  // namespace parlix
