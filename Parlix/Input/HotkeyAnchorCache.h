// The caret of the focused field of the application in front, kept ready before the
// hotkey is pressed so that the recording panel can appear at the caret in its first
// frame: polled five times a second, and made unusable at once by anything that can move
// the caret (a click, a key, a scroll, another application or desktop, a screen change).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Parlix/Input/GlobalInputSource.h"
#include "Parlix/Input/MainScheduler.h"
#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Geometry.h"

namespace parlix {

// How a caret rectangle was obtained, best first.
enum class CompletionCaretQuality { precise, estimatedInline, elementFrame, mouse, windowCenter, screenBottom, unavailable };

// A text range in UTF-16 code units.
using FocusedTextRange = platform::TextRange;

// The accessibility executor the focus tracker shares with the cache: geometry-only
// captures of the focused field's caret, run off the main thread. Main thread.
class FocusAXExecuting {
 public:
  struct CaptureContext {
    int64_t generation = 0;
    int64_t screenGeneration = 0;
    int64_t captureSequence = 0;
    bool operator==(const CaptureContext&) const = default;
  };
  struct Anchor {
    std::optional<std::string> bundleID;
    std::optional<int32_t> appPID;
    platform::Rect caretRect;  // y-up screen space
    CompletionCaretQuality quality = CompletionCaretQuality::unavailable;
    std::optional<std::string> caretSource;
    double capturedAt = 0;  // uptime seconds
    uint64_t windowIdentity = 0;
    uint64_t fieldIdentity = 0;
    std::optional<FocusedTextRange> selection;
    std::optional<platform::Rect> windowFrame;
    CaptureContext context;
    bool operator==(const Anchor&) const = default;
  };
  struct Request {
    FocusedAppSnapshot app;
    CaptureContext geometryContext;
    bool bypassesCircuitBreaker = false;
  };
  enum class Status { captured, recovered, unchanged, unavailable, cannotComplete, overBudget, circuitOpen, superseded, selfProcess };
  struct Outcome {
    Status status = Status::unavailable;
    std::optional<Anchor> geometry;  // stamped with the request's context
  };

  virtual ~FocusAXExecuting() = default;
  // Runs the capture on the executor's own thread; `done` runs on the main thread, once.
  virtual void perform(const Request& request, std::function<void(Outcome)> done) = 0;
  // Watches that process for focus, window and selection changes (none: stop watching).
  virtual void retargetGeometryObserver(std::optional<int32_t> pid) = 0;
};

// The desktop as the cache needs it; each function is asked on the main thread.
struct AnchorCacheEnvironment {
  MainScheduler* scheduler = nullptr;
  GlobalInputSource* input = nullptr;
  FocusAXExecuting* executor = nullptr;
  std::function<std::optional<FocusedAppSnapshot>()> frontmostApplication;
  std::function<bool()> isTrusted = [] { return true; };
  // Another client holds the keyboard (a password prompt, a screen locker).
  std::function<bool()> isSecureInputEnabled = [] { return false; };
  std::function<bool()> isScreenLocked = [] { return false; };
  // Captures of other applications are impossible from a sandbox (Flatpak).
  bool pollingAllowed = true;
  int32_t ownPid = 0;
  // The onboarding practice field while it is shown and this app is active, y-up.
  std::function<std::optional<platform::Rect>()> onboardingPracticeFieldFrame;
  std::optional<std::string> ownBundleID;
};

// Main thread only. One instance serves the process (shared()); tests make their own.
class HotkeyAnchorCache {
 public:
  using Anchor = FocusAXExecuting::Anchor;
  using CaptureContext = FocusAXExecuting::CaptureContext;

  static HotkeyAnchorCache& shared();
  HotkeyAnchorCache() = default;
  ~HotkeyAnchorCache();
  HotkeyAnchorCache(const HotkeyAnchorCache&) = delete;
  HotkeyAnchorCache& operator=(const HotkeyAnchorCache&) = delete;

  // Before startPolling(); replaces what was given before.
  void configure(AnchorCacheEnvironment environment);
  bool isAvailable() const { return environment_.scheduler && environment_.executor && environment_.pollingAllowed; }

  void startPolling();
  void stopPolling();
  bool isPolling() const { return polling_; }
  bool isPaused() const { return isPaused_; }
  void setPaused(bool paused, const std::string& reason, bool refreshOnResume);

  std::optional<CaptureContext> beginCapture(const FocusedAppSnapshot& app);
  void store(const std::optional<Anchor>& candidate, const CaptureContext& context);
  void poll(bool force);
  void invalidate();
  // Window-system events the app forwards: another application activated, another
  // virtual desktop shown, the screens changed.
  void applicationActivated(const std::string& reason);
  void screenParametersChanged();

  // Waits (at most 0.08 s) for a fresh capture unless the cached one is fresh already;
  // `done` runs on the main thread.
  void prepareForHotkey(const std::optional<FocusedAppSnapshot>& app, std::function<void()> done);
  std::optional<Anchor> anchor(double at) const;
  bool isUsable(const Anchor& anchor, std::optional<int32_t> pid, const std::optional<std::string>& bundleID,
                const std::vector<platform::Rect>& screenFrames) const;
  static int64_t ageMilliseconds(const Anchor& anchor, double at);

  std::optional<Anchor> cachedAnchor() const { return cachedAnchor_; }
  int64_t currentGeneration() const { return currentGeneration_; }
  int64_t currentScreenGeneration() const { return currentScreenGeneration_; }
  std::function<bool()> refreshHook;

 private:
  void tick();
  void scheduleTick();
  void bump() {
    ++currentGeneration_;
    cachedAnchor_.reset();
  }
  void forgetApp();
  double uptime() const { return environment_.scheduler->uptime(); }

  AnchorCacheEnvironment environment_;
  std::optional<Anchor> cachedAnchor_;
  int64_t currentGeneration_ = 0;
  int64_t currentScreenGeneration_ = 0;
  int64_t captureSequence_ = 0;
  int64_t lastAcceptedSequence_ = 0;
  std::optional<FocusedAppSnapshot> rememberedApp_;
  bool polling_ = false;
  ScheduledTask pollTimer_;
  bool captureInFlight_ = false;
  uint64_t captureToken_ = 0;  // identifies the capture in flight; 0 when none
  bool repollRequested_ = false;
  bool isPaused_ = false;
  std::vector<GlobalInputSource::Token> monitors_;
  std::vector<std::function<void()>> captureWaiters_;
};

}  // namespace parlix
