// The window that carries the recorder capsule: frameless, above other windows on every
// desktop, never taking the keyboard focus, transparent around the capsule, and taking
// the pointer only over the capsule's controls so that clicks elsewhere reach the
// application beneath.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "Parlix/Input/FloatingPanelFrame.h"

namespace parlix {

class CapsuleContentView;
class ParlixState;

// GUI thread only. Created once by the floating window manager.
class FloatingRecorderPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit FloatingRecorderPanel(ParlixState& state);
  ~FloatingRecorderPanel() override;

  FloatingPanelFrame& frame() { return frame_; }
  CapsuleContentView& content() { return *content_; }

  // The areas that take the pointer, in the capsule body's space (top-left origin);
  // none: the whole body.
  void setInteractiveAreas(platform::Size coreSize, double shadowOutset, std::vector<platform::Rect> rects);
  // `point` in this window's coordinates.
  bool containsInteractivePoint(QPointF point) const;
  std::vector<QRectF> interactiveAreasInWindow() const;

  // Shows the window without activating it and asks the window manager for the floating
  // state; raising again keeps it above a newly activated window.
  void orderFront();
  void orderOut();
  unsigned long x11Window() const;
  bool hasCompositor() const { return hasCompositor_; }

  // Screens in the y-up space, the primary first; the desktop's height for the flip.
  static std::vector<platform::Screen> screens();
  static double desktopHeight();

  std::function<void(QPointF globalPoint)> onPointerMoved;
  std::function<void()> onPointerLeft;
  std::function<void(QMouseEvent*)> onLeftPress, onLeftDrag, onLeftRelease;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyFrame(const platform::Rect& frame);
  void applyInputShape();

  FloatingPanelFrame frame_;
  CapsuleContentView* content_ = nullptr;
  platform::Size coreSize_{0, 0};
  double shadowOutset_ = 0;
  std::vector<platform::Rect> hitTestRects_;
  bool hasCompositor_ = true;
};

}  // namespace parlix
