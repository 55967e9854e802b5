// Where the floating recorder panel shows when a session starts: at the caret when it can
// be trusted, else the recent click, the mouse, the focused window's centre or the bottom
// of a fallback screen; a pure decision on a snapshot of the desktop.
//
// Geometry is in screen coordinates with the origin at the bottom left of the desktop and
// y growing upwards (ScreenCoordinates.h turns the X server's top-left coordinates into
// these); a "visible frame" is the part of a screen that panels leave to windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Parlix/Input/CaretResolutionQuality.h"
#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Geometry.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

using platform::Point;
using platform::Rect;
using platform::Screen;

enum class AccessibilityTrustState { trusted, untrusted };
inline constexpr EnumTable<AccessibilityTrustState, 2> kAccessibilityTrustStateTable{{{
    {AccessibilityTrustState::trusted, "trusted"},
    {AccessibilityTrustState::untrusted, "untrusted"},
}}};

enum class PositioningFailureReason { accessibilityUntrusted, missingFallbackScreen };
inline constexpr EnumTable<PositioningFailureReason, 2> kPositioningFailureReasonTable{{{
    {PositioningFailureReason::accessibilityUntrusted, "accessibilityUntrusted"},
    {PositioningFailureReason::missingFallbackScreen, "missingFallbackScreen"},
}}};
// "accessibility_untrusted", "missing_fallback_screen": how log lines write the reason.
std::string_view logText(PositioningFailureReason reason);

enum class PositionAnchorAlignment { left, center };
inline constexpr EnumTable<PositionAnchorAlignment, 2> kPositionAnchorAlignmentTable{{{
    {PositionAnchorAlignment::left, "left"},
    {PositionAnchorAlignment::center, "center"},
}}};

// Where a placement came from, with what it was taken from. A value; equal when case and
// payload are equal (screens by name).
class PositionSource {
 public:
  enum class Kind { caretPosition, recentClickLocation, mouseLocation, windowCenter, screenBottom };

  static PositionSource caretPosition(Rect caret) { return PositionSource(Kind::caretPosition, caret, {}, {}); }
  static PositionSource recentClickLocation(Point click) { return PositionSource(Kind::recentClickLocation, {}, click, {}); }
  static PositionSource mouseLocation(Point mouse) { return PositionSource(Kind::mouseLocation, {}, mouse, {}); }
  static PositionSource windowCenter(Rect window) { return PositionSource(Kind::windowCenter, window, {}, {}); }
  static PositionSource screenBottom(Screen screen) { return PositionSource(Kind::screenBottom, {}, {}, std::move(screen)); }

  Kind kind() const { return kind_; }
  const Rect& rect() const { return rect_; }      // caretPosition, windowCenter
  const Point& point() const { return point_; }   // recentClickLocation, mouseLocation
  const Screen& screen() const { return screen_; }  // screenBottom

  // "caret(AppKit frame: (…))", "recentClick(AppKit point: (…))", …, "screenBottom(screen: name)".
  std::string description() const;
  // "caret", "recentClick", "mouse", "window", "screenBottom".
  std::string_view shortName() const;

  bool operator==(const PositionSource& other) const;

 private:
  PositionSource(Kind kind, Rect rect, Point point, Screen screen)
      : kind_(kind), rect_(rect), point_(point), screen_(std::move(screen)) {}
  Kind kind_;
  Rect rect_;
  Point point_;
  Screen screen_;
};

struct PositionPlacement {
  Point anchor;
  PositionAnchorAlignment alignment = PositionAnchorAlignment::center;
  bool operator==(const PositionPlacement&) const = default;
};

// resolved(source) or degraded(reason).
struct PositioningOutcome {
  std::optional<PositionSource> resolvedSource;  // set when resolved
  PositioningFailureReason reason = PositioningFailureReason::accessibilityUntrusted;  // when degraded

  static PositioningOutcome resolved(PositionSource source) { return {std::move(source), {}}; }
  static PositioningOutcome degraded(PositioningFailureReason reason) { return {std::nullopt, reason}; }
  bool isResolved() const { return resolvedSource.has_value(); }
  bool operator==(const PositioningOutcome& other) const {
    return resolvedSource == other.resolvedSource && (isResolved() || reason == other.reason);
  }
};

// The desktop as the panel's owner saw it when the session started.
struct PositioningContext {
  AccessibilityTrustState trustState = AccessibilityTrustState::untrusted;
  std::optional<std::string> focusedAppBundleId;
  std::optional<Rect> focusedWindow;
  std::optional<Rect> caretFrame;
  std::optional<CaretResolutionQuality> caretQuality;
  std::optional<Point> recentClickLocation;
  Point mouseLocation;
  std::optional<Screen> fallbackScreen;
  std::vector<Screen> screens;
  double timestamp = 0;
};

struct PositioningDecision {
  std::optional<uint64_t> sessionID;
  AccessibilityTrustState trustState = AccessibilityTrustState::untrusted;
  PositioningOutcome outcome;
  PositionPlacement placement;
  std::optional<Rect> constraintVisibleFrame;  // the frame the panel must stay inside
  std::optional<Rect> focusedWindow;
  double timestamp = 0;
  std::optional<CaretResolutionQuality> caretQuality;  // only when the caret was used

  // "session=… trust=… source=… failure=… anchor=… constraint=…", for the panel's own lines.
  std::string logDescription() const;
};

// No instances; every operation is pure and synchronous (the logging ones write a line).
// The panel calls them on the GUI thread; the window-frame reader runs on the
// accessibility thread.
class UIPositioningResolver {
 public:
  // The panel's visual size, which the edge checks keep inside the window.
  static constexpr double kPanelWidth = 488;
  static constexpr double kPanelHeight = 264;

  struct ResolvedWindowFrame {
    Rect frame;
    Screen screen;
  };
  // trusted(frame, screen) or untrusted(frame or none).
  struct WindowFrameTrust {
    std::optional<ResolvedWindowFrame> trusted;
    std::optional<Rect> untrustedFrame;
    bool isTrusted() const { return trusted.has_value(); }
  };

  static WindowFrameTrust windowFrameTrust(const std::optional<Rect>& window, const std::vector<Screen>& screens);
  static Point caretAnchor(const Rect& caret, const std::optional<Rect>& window);
  static PositionPlacement placement(const PositionSource& source, const std::optional<Rect>& window);
  // The window's part of the screen's visible frame, when it can hold the panel.
  static std::optional<Rect> windowConstraint(const Rect& window, const Rect& screenVisibleFrame);

  // The decision and the ladder steps that failed, in order.
  static std::pair<PositioningDecision, std::vector<std::string>> resolve(const std::optional<PositionSource>& pinnedSource,
                                                                          std::optional<uint64_t> sessionID,
                                                                          const PositioningContext& context);
  // Writes the one resolution line of a decision on the Positioning log.
  static void logResolution(const PositioningDecision& decision, const PositioningContext& context,
                            const std::vector<std::string>& failures);

  // The frame of another application's window (its element from the accessibility bus)
  // in these coordinates; nullopt when it cannot be read or lies on no screen.
  // Accessibility thread.
  static std::optional<Rect> appKitWindowFrame(platform::Accessibility& accessibility, const platform::AccessibleElement& window,
                                               const std::vector<Screen>& screens);

  // The first screen whose frame contains the point.
  static std::optional<Screen> screenContaining(const Point& point, const std::vector<Screen>& screens);
  // The screen containing the rectangle's centre, else the one it overlaps most.
  static std::optional<Screen> screenForRect(const Rect& rect, const std::vector<Screen>& screens);
  // A caret rectangle made usable for screen lookups: standardised, and a zero width
  // (height) replaced by 1 point starting half a point before.
  static Rect normalizedCaret(const Rect& caret);
};

}  // namespace parlix
