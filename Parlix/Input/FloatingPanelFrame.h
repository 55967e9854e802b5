// The recorder panel window's geometry rules: its minimum size, keeping it inside a
// screen's visible area, holding its bottom edge while the capsule grows or shrinks, the
// temporary flip at the top of the screen, keeping clear of the text line being typed,
// holding still during the entrance animation, and one log line per real frame change.
// Where the panel should go is decided elsewhere; this turns a placement into a frame.
//
// All geometry is in the y-up screen space (origin at the bottom left of the desktop).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Desktop/Geometry.h"

namespace parlix {

// The capsule view's report of its geometry to the window manager.
struct FloatingPanelMetrics {
  platform::Size visualSize;  // the whole window, margin included
  platform::Size coreSize;    // the capsule body
  std::optional<double> anchorOffset;
  double shadowOutset = 72;
  // The areas that take the mouse, in the body's own space (top-left origin, y down).
  std::vector<platform::Rect> hitTestRects;
  bool operator==(const FloatingPanelMetrics&) const = default;
};

// Main thread only. The window that shows the panel applies every frame this reports.
class FloatingPanelFrame {
 public:
  using Point = platform::Point;
  using Size = platform::Size;
  using Rect = platform::Rect;
  using Screen = platform::Screen;

  static constexpr double kMinCoreWidth = 344;
  static constexpr double kMinCoreHeight = 120;
  static constexpr double kMaxCoreHeight = 240;
  static constexpr double kDefaultShadowOutset = 72;

  // Where to put the capsule: its body's left edge at the anchor's x (centred on it when
  // `centered`), its body's bottom `anchorOffset` below the anchor's y.
  struct Placement {
    Point anchor;
    bool centered = false;
    std::optional<Rect> constraintVisibleFrame;  // nullopt: the screen at the anchor
    std::optional<Rect> caret;                   // the body keeps clear of its line
  };

  // screens: the screens in the system's order, the main one first.
  explicit FloatingPanelFrame(std::function<std::vector<Screen>()> screens);

  // Called with every frame the window must take.
  std::function<void(const Rect&)> onFrameChanged;

  const Rect& frame() const { return frame_; }
  void setFrameOrigin(Point origin);
  void setContentSize(Size size);
  void setFrame(Rect rect);

  // The constraint the placement used, or none when no screen could be found.
  std::optional<Rect> applyPlacement(const Placement& placement);
  // Moves the frame inside the current constraint inset by `inset`; true when it moved.
  bool clampFirstFrame(double inset);
  void setPreserveBottomOnResize(bool preserve);
  void clearAutomaticConstraint();
  void setEntranceGeometryFrozen(bool frozen);
  void updateCoreSize(Size core, double shadowOutset);
  void resize(Size core, double shadowOutset, std::optional<Point> origin, bool constrain);
  void setAnchorOffset(std::optional<double> offset);

  Size visualSize() const { return {coreSize_.width + 2 * shadowOutset_, coreSize_.height + 2 * shadowOutset_}; }
  Size coreSize() const { return coreSize_; }
  double shadowOutset() const { return shadowOutset_; }
  double anchorOffset() const { return anchorOffset_; }
  bool preserveBottomOnResize() const { return preserveBottomOnResize_; }
  bool isEntranceGeometryFrozen() const { return isEntranceGeometryFrozen_; }
  std::optional<double> targetBottomY;
  const std::optional<Rect>& lastAutomaticConstraintVisibleFrame() const { return lastAutomaticConstraintVisibleFrame_; }
  const std::optional<Point>& automaticPositionTargetOrigin() const { return automaticPositionTargetOrigin_; }
  const std::optional<std::pair<double, double>>& insertionLine() const { return insertionLine_; }

  // The visible frame the frame rules work against now, if any screen can be found.
  std::optional<Rect> currentConstraintVisibleFrame() const;
  std::optional<Screen> detectScreen(Point point) const;
  Rect constrainedFrame(Rect rect, const Rect& visibleFrame, const std::string& reason) const;
  double adjustedBottomY(double targetBottom, double height) const;

 private:
  Size minimumVisualSize() const {
    return {kMinCoreWidth + 2 * shadowOutset_, kMinCoreHeight + 2 * shadowOutset_};
  }
  void place(Rect rect, const std::string& reason);
  void logFrameChange(const std::string& reason);

  std::function<std::vector<Screen>()> screens_;
  Rect frame_{0, 0, kMinCoreWidth + 2 * kDefaultShadowOutset, kMinCoreHeight + 2 * kDefaultShadowOutset};
  bool preserveBottomOnResize_ = false;
  bool isEntranceGeometryFrozen_ = false;
  std::optional<Rect> entranceFrozenFrame_;
  std::optional<Rect> lastAutomaticConstraintVisibleFrame_;
  std::optional<std::pair<double, double>> insertionLine_;  // lower, upper
  std::optional<Rect> lastLoggedPanelFrame_;
  std::optional<Point> automaticPositionTargetOrigin_;
  Size coreSize_{kMinCoreWidth, kMinCoreHeight};
  double shadowOutset_ = kDefaultShadowOutset;
  double anchorOffset_ = 0;
};

}  // namespace parlix
