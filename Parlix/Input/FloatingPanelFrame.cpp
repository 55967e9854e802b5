// The recorder panel's frame rules.
#include "Parlix/Input/FloatingPanelFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

bool movedMoreThanHalfAPoint(const platform::Point& a, const platform::Point& b) {
  return std::abs(a.x - b.x) > 0.5 || std::abs(a.y - b.y) > 0.5;
}

bool sameFrame(const platform::Rect& a, const platform::Rect& b) {
  return std::abs(a.x - b.x) <= 0.5 && std::abs(a.y - b.y) <= 0.5 && std::abs(a.width - b.width) <= 0.5 &&
         std::abs(a.height - b.height) <= 0.5;
}

}  // namespace

FloatingPanelFrame::FloatingPanelFrame(std::function<std::vector<Screen>()> screens) : screens_(std::move(screens)) {}

void FloatingPanelFrame::place(Rect rect, const std::string& reason) {
  frame_ = rect;
  if (onFrameChanged) onFrameChanged(frame_);
  logFrameChange(reason);
}

void FloatingPanelFrame::setFrameOrigin(Point origin) { place({origin.x, origin.y, frame_.width, frame_.height}, "setFrameOrigin"); }

void FloatingPanelFrame::setContentSize(Size size) {
  if (isEntranceGeometryFrozen_ && entranceFrozenFrame_) return;
  const Size min = minimumVisualSize();
  size = {std::max(size.width, min.width), std::max(size.height, min.height)};
  if (!preserveBottomOnResize_ || !targetBottomY) {
    frame_.width = size.width;
    frame_.height = size.height;
    if (onFrameChanged) onFrameChanged(frame_);
    logFrameChange("setContentSize.noPreserve");
    return;
  }
  frame_.width = size.width;
  frame_.height = size.height;
  if (onFrameChanged) onFrameChanged(frame_);
  Point target{frame_.x, adjustedBottomY(*targetBottomY, size.height)};
  if (lastAutomaticConstraintVisibleFrame_) {
    target = constrainedFrame({target.x, target.y, frame_.width, frame_.height}, *lastAutomaticConstraintVisibleFrame_,
                              "preserveBottom.setContentSize")
                 .origin();
  }
  if (movedMoreThanHalfAPoint(frame_.origin(), target)) setFrameOrigin(target);
  logFrameChange("setContentSize");
}

void FloatingPanelFrame::setFrame(Rect rect) {
  if (isEntranceGeometryFrozen_ && entranceFrozenFrame_) {
    place(*entranceFrozenFrame_, "setFrame.frozen");
    return;
  }
  const Size min = minimumVisualSize();
  rect.width = std::max(rect.width, min.width);
  rect.height = std::max(rect.height, min.height);
  if (!preserveBottomOnResize_ || !targetBottomY) {
    place(rect, "setFrame.noPreserve");
    return;
  }
  Rect next{rect.x, adjustedBottomY(*targetBottomY, rect.height), rect.width, rect.height};
  if (lastAutomaticConstraintVisibleFrame_) {
    next = constrainedFrame(next, *lastAutomaticConstraintVisibleFrame_, "preserveBottom.setFrame");
  }
  place(next, "setFrame");
}

double FloatingPanelFrame::adjustedBottomY(double targetBottom, double height) const {
  const auto constraint = currentConstraintVisibleFrame();
  if (!constraint) return targetBottom;
  const double top = targetBottom + height;
  if (top <= constraint->maxY()) return targetBottom;
  const double overflow = top - constraint->maxY();
  return std::max(targetBottom - overflow, constraint->minY());
}

FloatingPanelFrame::Rect FloatingPanelFrame::constrainedFrame(Rect rect, const Rect& visible, const std::string& reason) const {
  const double o = shadowOutset_;
  const double w = std::max(rect.width, kMinCoreWidth + 2 * o);
  const double h = std::max(rect.height, kMinCoreHeight + 2 * o);
  const double x = w <= visible.width ? std::clamp(rect.x, visible.minX(), visible.maxX() - w) : visible.minX();
  double y = h <= visible.height ? std::clamp(rect.y, visible.minY(), visible.maxY() - h) : visible.minY();
  if (w > visible.width || h > visible.height) {
    AppLogger::app().warning("📍[UI_POS] visual frame larger than constraint reason=" + reason +
                             " frame=" + Rect{rect.x, rect.y, w, h}.description() +
                             " visibleFrame=" + visible.description());
  }
  // The body's top edge goes right under the caret's line rather than over it.
  if (insertionLine_) {
    const auto [lower, upper] = *insertionLine_;
    if (y + o < upper && lower < y + h - o) y = lower + o - h;
  }
  return {x, y, w, h};
}

std::optional<FloatingPanelFrame::Rect> FloatingPanelFrame::applyPlacement(const Placement& placement) {
  automaticPositionTargetOrigin_.reset();
  std::optional<Rect> constraint = placement.constraintVisibleFrame;
  if (!constraint) {
    if (const auto screen = detectScreen(placement.anchor)) constraint = screen->visibleFrame;
  }
  if (!constraint) {
    AppLogger::app().warning("📍[UI_POS] 无法定位屏幕，NSScreen 列表为空");
    return std::nullopt;
  }
  lastAutomaticConstraintVisibleFrame_ = constraint;
  if (placement.caret) {
    const Rect caret = placement.caret->standardized();
    insertionLine_ = std::make_pair(caret.minY(), caret.maxY());
  } else {
    insertionLine_.reset();
  }
  const double bodyX = placement.centered ? placement.anchor.x - coreSize_.width / 2 : placement.anchor.x;
  const double bodyY = placement.anchor.y - anchorOffset_;
  const Size size = visualSize();
  const Rect positioned =
      constrainedFrame({bodyX - shadowOutset_, bodyY - shadowOutset_, size.width, size.height}, *constraint, "position");
  // While frozen only the origin moves; the entrance keeps its size.
  Rect next = positioned;
  if (isEntranceGeometryFrozen_ && entranceFrozenFrame_) {
    entranceFrozenFrame_ = Rect{positioned.x, positioned.y, entranceFrozenFrame_->width, entranceFrozenFrame_->height};
    next = *entranceFrozenFrame_;
  }
  automaticPositionTargetOrigin_ = next.origin();
  setFrame(next);
  return constraint;
}

bool FloatingPanelFrame::clampFirstFrame(double inset) {
  const auto constraint = currentConstraintVisibleFrame();
  if (!constraint) return false;
  const Rect inner{constraint->x + inset, constraint->y + inset, constraint->width - 2 * inset,
                   constraint->height - 2 * inset};
  const Rect clamped = constrainedFrame(frame_, inner, "firstFrame");
  if (!movedMoreThanHalfAPoint(frame_.origin(), clamped.origin())) return false;
  setFrameOrigin(clamped.origin());
  return true;
}

void FloatingPanelFrame::setPreserveBottomOnResize(bool preserve) {
  preserveBottomOnResize_ = preserve;
  if (!preserve) {
    targetBottomY.reset();
    lastAutomaticConstraintVisibleFrame_.reset();
    insertionLine_.reset();
  }
}

void FloatingPanelFrame::clearAutomaticConstraint() {
  lastAutomaticConstraintVisibleFrame_.reset();
  insertionLine_.reset();
}

void FloatingPanelFrame::setEntranceGeometryFrozen(bool frozen) {
  isEntranceGeometryFrozen_ = frozen;
  entranceFrozenFrame_ = frozen ? std::optional<Rect>(frame_) : std::nullopt;
}

void FloatingPanelFrame::updateCoreSize(Size core, double outset) {
  coreSize_ = {std::max(core.width, kMinCoreWidth), std::clamp(core.height, kMinCoreHeight, kMaxCoreHeight)};
  shadowOutset_ = std::max(finiteOrZero(outset), 0.0);
  setContentSize(visualSize());
}

void FloatingPanelFrame::resize(Size core, double outset, std::optional<Point> origin, bool constrain) {
  const Size clampedCore{std::max(core.width, kMinCoreWidth), std::clamp(core.height, kMinCoreHeight, kMaxCoreHeight)};
  const double clampedOutset = std::max(finiteOrZero(outset), 0.0);
  const Point at = origin.value_or(frame_.origin());
  Rect next{at.x, at.y, clampedCore.width + 2 * clampedOutset, clampedCore.height + 2 * clampedOutset};
  if (constrain) {
    if (const auto constraint = currentConstraintVisibleFrame()) next = constrainedFrame(next, *constraint, "resize");
  }
  coreSize_ = clampedCore;
  shadowOutset_ = clampedOutset;
  setFrame(next);
}

void FloatingPanelFrame::setAnchorOffset(std::optional<double> offset) { anchorOffset_ = std::max(offset.value_or(0), 0.0); }

std::optional<FloatingPanelFrame::Rect> FloatingPanelFrame::currentConstraintVisibleFrame() const {
  if (lastAutomaticConstraintVisibleFrame_) return lastAutomaticConstraintVisibleFrame_;
  const auto screens = screens_();
  if (screens.empty()) return std::nullopt;
  // The panel's own screen: the one holding most of it, else the one at its centre.
  const Screen* best = nullptr;
  double bestArea = 0;
  for (const auto& s : screens) {
    const Rect overlap = s.frame.intersection(frame_);
    const double area = overlap.isNull() ? 0 : overlap.width * overlap.height;
    if (area > bestArea) {
      bestArea = area;
      best = &s;
    }
  }
  if (best) return best->visibleFrame;
  if (const auto s = detectScreen(frame_.center())) return s->visibleFrame;
  return screens.front().visibleFrame;
}

std::optional<FloatingPanelFrame::Screen> FloatingPanelFrame::detectScreen(Point p) const {
  const auto screens = screens_();
  for (const auto& s : screens) {
    if (s.frame.contains(p)) return s;
  }
  const Screen* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& s : screens) {
    const double dx = p.x - std::clamp(p.x, s.frame.minX(), s.frame.maxX());
    const double dy = p.y - std::clamp(p.y, s.frame.minY(), s.frame.maxY());
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = &s;
    }
  }
  if (nearest) return *nearest;
  AppLogger::app().warning("📍[UI_POS] detectScreen failed, no screens available for point=" + p.description());
  return std::nullopt;
}

void FloatingPanelFrame::logFrameChange(const std::string& reason) {
  if (lastLoggedPanelFrame_ && sameFrame(*lastLoggedPanelFrame_, frame_)) return;
  const std::string previous = lastLoggedPanelFrame_ ? lastLoggedPanelFrame_->description() : "nil";
  lastLoggedPanelFrame_ = frame_;
  AppLogger::positioning().notice(
      "📍[UI_POS] panel_frame_changed reason=" + reason + " " + previous + " -> " + frame_.description(), LogTier::p0);
}

}  // namespace parlix
