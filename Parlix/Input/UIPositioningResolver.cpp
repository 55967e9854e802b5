// The placement ladder of the floating panel and its resolution log line.
#include "Parlix/Input/UIPositioningResolver.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Parlix/Input/ScreenCoordinates.h"
#include "Parlix/Input/TargetAppClassifier.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

constexpr double kCaretAnchorOffsetX = 22;
constexpr double kWindowAnchorInset = 172;
constexpr double kPanelAnchorOffset = 72;
constexpr double kEdgeCheckMargin = 100;
constexpr double kWindowSlack = 80;
constexpr double kMaxWindowExtent = 30000;
constexpr double kOversizeFactor = 1.6;
constexpr double kEstimatedCaretClickDistance = 20;

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "nil"; }
std::string rectText(const std::optional<Rect>& rect) { return rect ? rect->description() : "nil"; }

std::string sizeText(double width, double height) {
  return "(" + platform::coordinateText(width) + ", " + platform::coordinateText(height) + ")";
}

enum class EdgeCheck { ok, rejected, notEvaluated };

// A caret rectangle some screen shows (not at or beyond the edges of every screen).
bool caretIsValid(const Rect& caret, const std::vector<Screen>& screens) {
  if (!caret.standardized().isFinite()) return false;
  const Rect c = UIPositioningResolver::normalizedCaret(caret);
  return std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
    const Rect& f = s.frame;
    return c.maxX() >= f.minX() && c.minX() <= f.maxX() && c.maxY() > f.minY() + 1 && c.minY() < f.maxY() - 1 && c.intersects(f);
  });
}

// A thin caret on the window's top or bottom edge (an input bar docked there) must leave
// room for the panel inside the window; anything else passes.
EdgeCheck edgePanelCheck(const Rect& caret, const UIPositioningResolver::WindowFrameTrust& trust,
                         const std::vector<Screen>& screens, std::string_view level, const std::optional<std::string>& bundleId) {
  if (!caretIsValid(caret, screens) || !trust.isTrusted()) return EdgeCheck::notEvaluated;
  const Rect window = trust.trusted->frame;
  const Rect c = caret.standardized();
  if (!window.grownBy(kEdgeCheckMargin).contains(c.center())) return EdgeCheck::notEvaluated;
  const bool onEdge = std::fabs(c.maxY() - window.maxY()) < 2 || std::fabs(c.minY() - window.minY()) < 2;
  if (c.height >= 2 || !onEdge) return EdgeCheck::ok;

  const Point a = UIPositioningResolver::caretAnchor(caret, window);
  const Rect panel{a.x - kPanelAnchorOffset, a.y - kPanelAnchorOffset, UIPositioningResolver::kPanelWidth,
                   UIPositioningResolver::kPanelHeight};
  const Rect visible = window.intersection(trust.trusted->screen.visibleFrame);
  Rect reference = window;
  std::optional<Rect> constraint;
  if (visible.isEmpty() || visible.width < UIPositioningResolver::kPanelWidth || visible.height < UIPositioningResolver::kPanelHeight) {
    if (!visible.isEmpty()) reference = visible;
  } else {
    reference = visible;
    constraint = visible;
  }
  const bool inside = panel.minX() >= reference.minX() - 0.5 && panel.maxX() <= reference.maxX() + 0.5 &&
                      panel.minY() >= reference.minY() - 0.5 && panel.maxY() <= reference.maxY() + 0.5;
  if (inside) return EdgeCheck::ok;
  AppLogger::positioning().warning(fmt::format(
      "📍[UI_POS] {} reject caret edge panel outside window app={} caret={} preferredVisualFrame={} window={} windowConstraint={}",
      level, orNil(bundleId), caret.description(), panel.description(), window.description(), rectText(constraint)));
  return EdgeCheck::rejected;
}

std::optional<Rect> visibleFrameOf(const std::optional<Screen>& screen) {
  if (!screen) return std::nullopt;
  return screen->visibleFrame;
}

}  // namespace

std::string_view logText(PositioningFailureReason reason) {
  return reason == PositioningFailureReason::accessibilityUntrusted ? "accessibility_untrusted" : "missing_fallback_screen";
}

std::string PositionSource::description() const {
  switch (kind_) {
    case Kind::caretPosition:
      return "caret(AppKit frame: " + rect_.description() + ")";
    case Kind::recentClickLocation:
      return "recentClick(AppKit point: " + point_.description() + ")";
    case Kind::mouseLocation:
      return "mouse(AppKit point: " + point_.description() + ")";
    case Kind::windowCenter:
      return "window(AppKit frame: " + rect_.description() + ")";
    case Kind::screenBottom:
      return "screenBottom(screen: " + screen_.name + ")";
  }
  return {};
}

std::string_view PositionSource::shortName() const {
  switch (kind_) {
    case Kind::caretPosition:
      return "caret";
    case Kind::recentClickLocation:
      return "recentClick";
    case Kind::mouseLocation:
      return "mouse";
    case Kind::windowCenter:
      return "window";
    case Kind::screenBottom:
      return "screenBottom";
  }
  return {};
}

bool PositionSource::operator==(const PositionSource& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::caretPosition:
    case Kind::windowCenter:
      return rect_ == other.rect_;
    case Kind::recentClickLocation:
    case Kind::mouseLocation:
      return point_ == other.point_;
    case Kind::screenBottom:
      return screen_ == other.screen_;
  }
  return false;
}

std::string PositioningDecision::logDescription() const {
  return fmt::format("session={} trust={} source={} failure={} anchor={} constraint={}",
                     sessionID ? std::to_string(*sessionID) : "nil", kAccessibilityTrustStateTable.raw(trustState),
                     outcome.isResolved() ? outcome.resolvedSource->shortName() : "none",
                     outcome.isResolved() ? "none" : logText(outcome.reason), placement.anchor.description(),
                     rectText(constraintVisibleFrame));
}

Rect UIPositioningResolver::normalizedCaret(const Rect& caret) {
  Rect r = caret.standardized();
  if (r.width == 0) {
    r.x -= 0.5;
    r.width = 1;
  }
  if (r.height == 0) {
    r.y -= 0.5;
    r.height = 1;
  }
  return r;
}

std::optional<Screen> UIPositioningResolver::screenContaining(const Point& point, const std::vector<Screen>& screens) {
  for (const auto& screen : screens) {
    if (screen.frame.contains(point)) return screen;
  }
  return std::nullopt;
}

std::optional<Screen> UIPositioningResolver::screenForRect(const Rect& rect, const std::vector<Screen>& screens) {
  if (rect.isNull()) return std::nullopt;
  if (auto containing = screenContaining(rect.center(), screens)) return containing;
  std::optional<Screen> best;
  double bestArea = 0;
  for (const auto& screen : screens) {
    const Rect overlap = rect.standardized().intersection(screen.frame);
    const double area = overlap.isNull() ? 0 : overlap.width * overlap.height;
    if (area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  return best;
}

UIPositioningResolver::WindowFrameTrust UIPositioningResolver::windowFrameTrust(const std::optional<Rect>& window,
                                                                              const std::vector<Screen>& screens) {
  if (!window) return {};
  const Rect frame = *window;
  const bool plausible = frame.width > 0 && frame.height > 0 && frame.width <= kMaxWindowExtent && frame.height <= kMaxWindowExtent &&
                         std::any_of(screens.begin(), screens.end(), [&](const Screen& s) { return frame.intersects(s.frame); });
  if (!plausible) return {std::nullopt, frame};
  auto screen = screenForRect(frame, screens);
  if (!screen) return {std::nullopt, frame};
  if (screen->frame.width * kOversizeFactor < frame.width || frame.height > screen->frame.height * kOversizeFactor) {
    return {std::nullopt, frame};
  }
  return {ResolvedWindowFrame{frame, *screen}, std::nullopt};
}

Point UIPositioningResolver::caretAnchor(const Rect& caret, const std::optional<Rect>& window) {
  Point anchor{caret.minX() - kCaretAnchorOffsetX, caret.maxY()};
  if (window) {
    const double low = window->minX() - kWindowAnchorInset;
    const double high = window->maxX() - kWindowAnchorInset;
    anchor.x = low <= high ? std::clamp(anchor.x, low, high) : window->midX() - kWindowAnchorInset;
    anchor.y = std::clamp(anchor.y, window->minY(), std::max(window->minY(), window->maxY()));
  }
  return anchor;
}

PositionPlacement UIPositioningResolver::placement(const PositionSource& source, const std::optional<Rect>& window) {
  switch (source.kind()) {
    case PositionSource::Kind::caretPosition:
      return {caretAnchor(source.rect(), window), PositionAnchorAlignment::left};
    case PositionSource::Kind::windowCenter:
      return {source.rect().center(), PositionAnchorAlignment::center};
    case PositionSource::Kind::screenBottom:
      return {{source.screen().visibleFrame.midX(), source.screen().visibleFrame.minY()}, PositionAnchorAlignment::center};
    case PositionSource::Kind::recentClickLocation:
    case PositionSource::Kind::mouseLocation:
      return {source.point(), PositionAnchorAlignment::center};
  }
  return {};
}

std::optional<Rect> UIPositioningResolver::windowConstraint(const Rect& window, const Rect& screenVisibleFrame) {
  const Rect overlap = window.intersection(screenVisibleFrame);
  if (overlap.isEmpty()) {
    AppLogger::app().warning(fmt::format("📍[UI_POS] window constraint unavailable: no intersection window={} screenVisible={}",
                                         window.description(), screenVisibleFrame.description()));
    return std::nullopt;
  }
  if (overlap.width < kPanelWidth || overlap.height < kPanelHeight) {
    AppLogger::app().warning(fmt::format("📍[UI_POS] window constraint too small: intersection={} minVisual={} window={}",
                                         overlap.description(), sizeText(kPanelWidth, kPanelHeight), window.description()));
    return std::nullopt;
  }
  return overlap;
}

std::pair<PositioningDecision, std::vector<std::string>> UIPositioningResolver::resolve(
    const std::optional<PositionSource>& pinnedSource, std::optional<uint64_t> sessionID, const PositioningContext& context) {
  std::vector<std::string> failures;
  bool edgeRejected = false;
  const WindowFrameTrust trust = windowFrameTrust(context.focusedWindow, context.screens);
  const bool remote = TargetAppClassifier::remoteDisplayType(context.focusedAppBundleId).has_value();

  PositioningDecision decision;
  decision.sessionID = sessionID;
  decision.trustState = context.trustState;
  decision.focusedWindow = context.focusedWindow;
  decision.timestamp = context.timestamp;
  auto finish = [&](PositioningOutcome outcome, PositionPlacement placement, std::optional<Rect> constraint,
                    std::optional<CaretResolutionQuality> quality = std::nullopt) {
    decision.outcome = std::move(outcome);
    decision.placement = placement;
    decision.constraintVisibleFrame = constraint;
    decision.caretQuality = quality;
    return std::make_pair(decision, failures);
  };
  auto caretDecision = [&](const Rect& caret) {
    return finish(PositioningOutcome::resolved(PositionSource::caretPosition(caret)),
                  {caretAnchor(caret, context.focusedWindow), PositionAnchorAlignment::left},
                  visibleFrameOf(screenForRect(normalizedCaret(caret), context.screens)), context.caretQuality);
  };
  auto mouseScreenFrame = [&] { return visibleFrameOf(screenContaining(context.mouseLocation, context.screens)); };

  // 1–2: a pinned source.
  if (pinnedSource && pinnedSource->kind() != PositionSource::Kind::caretPosition) {
    std::optional<Screen> screen;
    switch (pinnedSource->kind()) {
      case PositionSource::Kind::recentClickLocation:
      case PositionSource::Kind::mouseLocation:
        screen = screenContaining(pinnedSource->point(), context.screens);
        break;
      case PositionSource::Kind::windowCenter:
        screen = screenForRect(pinnedSource->rect(), context.screens);
        break;
      default:
        screen = pinnedSource->screen();
        break;
    }
    return finish(PositioningOutcome::resolved(*pinnedSource), placement(*pinnedSource, context.focusedWindow), visibleFrameOf(screen));
  }
  if (pinnedSource) {
    if (remote) {
      failures.push_back("L0=forced_caret_remote_app");
    } else {
      switch (edgePanelCheck(pinnedSource->rect(), trust, context.screens, "L0", context.focusedAppBundleId)) {
        case EdgeCheck::ok:
          return caretDecision(pinnedSource->rect());
        case EdgeCheck::notEvaluated:
          failures.push_back("L0=forced_caret_untrusted");
          break;
        case EdgeCheck::rejected:
          failures.push_back("L0=forced_caret_edge_panel_outside_window");
          edgeRejected = true;
          break;
      }
    }
  }

  // 3: without accessibility nothing about the focused field can be believed.
  if (context.trustState == AccessibilityTrustState::untrusted) {
    failures.push_back("AXIsProcessTrusted=false");
    if (context.fallbackScreen) {
      const Rect& visible = context.fallbackScreen->visibleFrame;
      return finish(PositioningOutcome::degraded(PositioningFailureReason::accessibilityUntrusted),
                    {{visible.midX(), visible.minY()}, PositionAnchorAlignment::center}, visible);
    }
    return finish(PositioningOutcome::degraded(PositioningFailureReason::accessibilityUntrusted),
                  {context.mouseLocation, PositionAnchorAlignment::center}, mouseScreenFrame());
  }

  // 4: L1, the caret.
  if (remote) {
    failures.push_back("L1=caret_skipped_remote_app");
  } else if (!context.caretFrame) {
    failures.push_back("L1=caret_nil");
  } else {
    switch (edgePanelCheck(*context.caretFrame, trust, context.screens, "L1", context.focusedAppBundleId)) {
      case EdgeCheck::notEvaluated:
        failures.push_back("L1=caret_untrusted");
        break;
      case EdgeCheck::rejected:
        failures.push_back("L1=caret_edge_panel_outside_window");
        edgeRejected = true;
        break;
      case EdgeCheck::ok: {
        const Rect c = context.caretFrame->standardized();
        const bool contradicted = context.caretQuality == CaretResolutionQuality::estimated && context.recentClickLocation &&
                                  std::max(std::fabs(c.midX() - context.recentClickLocation->x),
                                           std::fabs(c.midY() - context.recentClickLocation->y)) > kEstimatedCaretClickDistance;
        if (!contradicted) return caretDecision(*context.caretFrame);
        failures.push_back("L1=estimated_caret_contradicts_click");
        break;
      }
    }
  }

  // 5–7: the click, the mouse, the window; 8: their constraint.
  auto withConstraint = [&](PositionSource source, Point anchor, std::optional<Screen> screen) {
    std::optional<Rect> constraint = visibleFrameOf(screen);
    if (edgeRejected && context.focusedWindow && constraint) {
      if (auto inWindow = windowConstraint(*context.focusedWindow, *constraint)) constraint = inWindow;
    }
    return finish(PositioningOutcome::resolved(std::move(source)), {anchor, PositionAnchorAlignment::center}, constraint);
  };
  auto nearWindow = [&](const Point& point) {
    return trust.trusted->frame.grownBy(kWindowSlack).contains(point) &&
           screenContaining(point, context.screens) == std::optional<Screen>(trust.trusted->screen);
  };

  if (!context.recentClickLocation) {
    failures.push_back("L2a=recent_click_nil");
  } else {
    const Point click = *context.recentClickLocation;
    const bool rejected = (click.x == 0 && click.y == 0) || !screenContaining(click, context.screens) ||
                          (trust.isTrusted() && !nearWindow(click));
    if (!rejected) return withConstraint(PositionSource::recentClickLocation(click), click, screenContaining(click, context.screens));
    failures.push_back("L2a=recent_click_outside_window");
  }

  const Point mouse = context.mouseLocation;
  const bool remoteOrNoWindow = remote || !context.focusedWindow;
  bool mouseAccepted = !(mouse.x == 0 && mouse.y == 0) && screenContaining(mouse, context.screens).has_value();
  if (mouseAccepted) mouseAccepted = trust.isTrusted() ? nearWindow(mouse) : remoteOrNoWindow;
  if (mouseAccepted) return withConstraint(PositionSource::mouseLocation(mouse), mouse, screenContaining(mouse, context.screens));
  failures.push_back("L2=mouse_outside_window");

  if (trust.isTrusted()) {
    const Rect frame = trust.trusted->frame;
    return withConstraint(PositionSource::windowCenter(frame), frame.center(), screenForRect(frame, context.screens));
  }
  failures.push_back("L3=window_untrusted");
  if (context.fallbackScreen) {
    const Rect& visible = context.fallbackScreen->visibleFrame;
    return finish(PositioningOutcome::resolved(PositionSource::screenBottom(*context.fallbackScreen)),
                  {{visible.midX(), visible.minY()}, PositionAnchorAlignment::center}, visible);
  }
  failures.push_back("L4=missing_fallback_screen");
  return finish(PositioningOutcome::degraded(PositioningFailureReason::missingFallbackScreen),
                {context.mouseLocation, PositionAnchorAlignment::center}, mouseScreenFrame());
}

void UIPositioningResolver::logResolution(const PositioningDecision& decision, const PositioningContext& context,
                                          const std::vector<std::string>& failures) {
  auto screenName = [](const std::optional<Screen>& screen) { return screen ? screen->name : std::string("nil"); };
  std::string outcome = decision.outcome.isResolved() ? std::string(decision.outcome.resolvedSource->shortName())
                                                      : "degraded(" + std::string(logText(decision.outcome.reason)) + ")";
  std::string windowTrust = "untrusted(nil)";
  const WindowFrameTrust trust = windowFrameTrust(context.focusedWindow, context.screens);
  if (trust.isTrusted()) {
    windowTrust = "trusted";
  } else if (trust.untrustedFrame) {
    windowTrust = "untrusted(invalid)";
  }
  std::string constraintSource = "nil";
  if (decision.constraintVisibleFrame) {
    const Rect& c = *decision.constraintVisibleFrame;
    const bool screenFrame = std::any_of(context.screens.begin(), context.screens.end(), [&](const Screen& s) {
      const Rect& v = s.visibleFrame;
      return std::fabs(v.x - c.x) <= 0.5 && std::fabs(v.y - c.y) <= 0.5 && std::fabs(v.width - c.width) <= 0.5 &&
             std::fabs(v.height - c.height) <= 0.5;
    });
    constraintSource = screenFrame ? "screen" : "window";
  }
  std::string failureText = "none";
  if (!failures.empty()) {
    failureText.clear();
    for (const auto& f : failures) failureText += (failureText.empty() ? "" : ",") + f;
  }
  const std::string line = fmt::format(
      "📍[UI_POS] resolution session={} trust={} outcome={} windowTrust={} anchor={} alignment={} constraint={} "
      "constraintSource={} anchorScreen={} caret={} caretScreen={} mouse={} mouseScreen={} fallbackScreen={} app={} window={} "
      "failures={}",
      decision.sessionID ? std::to_string(*decision.sessionID) : "nil", kAccessibilityTrustStateTable.raw(decision.trustState),
      outcome, windowTrust, decision.placement.anchor.description(), kPositionAnchorAlignmentTable.raw(decision.placement.alignment),
      rectText(decision.constraintVisibleFrame), constraintSource,
      screenName(screenContaining(decision.placement.anchor, context.screens)), rectText(context.caretFrame),
      context.caretFrame ? screenName(screenForRect(normalizedCaret(*context.caretFrame), context.screens)) : "nil",
      context.mouseLocation.description(), screenName(screenContaining(context.mouseLocation, context.screens)),
      screenName(context.fallbackScreen), orNil(context.focusedAppBundleId), rectText(context.focusedWindow), failureText);
  const bool caretResolved =
      decision.outcome.isResolved() && decision.outcome.resolvedSource->kind() == PositionSource::Kind::caretPosition;
  if (caretResolved) {
    AppLogger::positioning().notice(line);
  } else {
    AppLogger::positioning().warning(line);
  }
}

std::optional<Rect> UIPositioningResolver::appKitWindowFrame(platform::Accessibility& accessibility,
                                                             const platform::AccessibleElement& window,
                                                             const std::vector<Screen>& screens) {
  auto frame = accessibility.frame(window);
  if (!frame || !frame->isFinite()) return std::nullopt;
  const Rect flipped = ScreenCoordinates::flipped(*frame, ScreenCoordinates::desktopHeight(screens));
  if (!screenContaining(flipped.center(), screens)) return std::nullopt;
  return flipped;
}

}  // namespace parlix
