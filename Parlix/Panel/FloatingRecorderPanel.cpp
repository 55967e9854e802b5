// The capsule's window: frame application, floating hints, input shape and pointer events.
#include "Parlix/Panel/FloatingRecorderPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "Parlix/Panel/CapsuleContentView.h"
#include "Platform/Desktop/X11PanelWindow.h"

#include <QtGui/qguiapplication_platform.h>

namespace parlix {

namespace {

Display* x11Display() {
  if (!qGuiApp) return nullptr;
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return x11->display();
  return nullptr;
}

}  // namespace

FloatingRecorderPanel::FloatingRecorderPanel(ParlixState& state)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      frame_([] { return screens(); }) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setWindowTitle("Parlix");
  content_ = new CapsuleContentView(state, this);
  frame_.onFrameChanged = [this](const platform::Rect& f) { applyFrame(f); };
  applyFrame(frame_.frame());
  if (Display* d = x11Display()) hasCompositor_ = platform::X11PanelWindow::hasCompositingManager(d);
}

FloatingRecorderPanel::~FloatingRecorderPanel() = default;

std::vector<platform::Screen> FloatingRecorderPanel::screens() {
  std::vector<platform::Screen> out;
  if (!qGuiApp) return out;
  const double height = desktopHeight();
  auto list = QGuiApplication::screens();
  // The primary screen first, as the placement rules take "first" for the main screen.
  std::stable_partition(list.begin(), list.end(), [](QScreen* s) { return s == QGuiApplication::primaryScreen(); });
  for (QScreen* s : list) {
    const QRect g = s->geometry(), a = s->availableGeometry();
    out.push_back({s->name().toStdString(), {double(g.x()), height - g.y() - g.height(), double(g.width()), double(g.height())},
                   {double(a.x()), height - a.y() - a.height(), double(a.width()), double(a.height())}});
  }
  return out;
}

double FloatingRecorderPanel::desktopHeight() {
  double bottom = 0;
  if (!qGuiApp) return bottom;
  for (QScreen* s : QGuiApplication::screens()) bottom = std::max<double>(bottom, s->geometry().y() + s->geometry().height());
  return bottom;
}

void FloatingRecorderPanel::applyFrame(const platform::Rect& f) {
  const double height = desktopHeight();
  const QRect rect(int(std::lround(f.x)), int(std::lround(height - f.y - f.height)), int(std::lround(f.width)),
                   int(std::lround(f.height)));
  if (geometry() != rect) setGeometry(rect);
}

void FloatingRecorderPanel::resizeEvent(QResizeEvent* event) {
  content_->setGeometry(rect());
  applyInputShape();
  QWidget::resizeEvent(event);
}

unsigned long FloatingRecorderPanel::x11Window() const { return static_cast<unsigned long>(winId()); }

void FloatingRecorderPanel::orderFront() {
  const bool wasVisible = isVisible();
  show();
  raise();
  if (!wasVisible) {
    if (Display* d = x11Display()) platform::X11PanelWindow::keepAboveOnAllDesktops(d, x11Window());
  }
  applyInputShape();
}

void FloatingRecorderPanel::orderOut() { hide(); }

void FloatingRecorderPanel::setInteractiveAreas(platform::Size coreSize, double shadowOutset,
                                                std::vector<platform::Rect> rects) {
  coreSize_ = coreSize;
  shadowOutset_ = shadowOutset;
  hitTestRects_ = std::move(rects);
  applyInputShape();
}

std::vector<QRectF> FloatingRecorderPanel::interactiveAreasInWindow() const {
  std::vector<QRectF> out;
  if (coreSize_.width <= 0 || coreSize_.height <= 0) return out;
  if (hitTestRects_.empty()) {
    out.emplace_back(shadowOutset_, shadowOutset_, coreSize_.width, coreSize_.height);
    return out;
  }
  for (const auto& r : hitTestRects_) out.emplace_back(shadowOutset_ + r.x, shadowOutset_ + r.y, r.width, r.height);
  return out;
}

bool FloatingRecorderPanel::containsInteractivePoint(QPointF point) const {
  for (const auto& r : interactiveAreasInWindow()) {
    if (r.contains(point)) return true;
  }
  return false;
}

void FloatingRecorderPanel::applyInputShape() {
  const auto areas = interactiveAreasInWindow();
  if (!hasCompositor_) {
    // Without a compositor the transparent margin would be drawn black: the window is
    // cut to the capsule's own rounded shapes instead.
    QPainterPath visible;
    for (const auto& r : areas) visible.addRoundedRect(r.adjusted(-1, -1, 1, 1), std::min(22.0, r.height() / 2), std::min(22.0, r.height() / 2));
    setMask(areas.empty() ? QRegion(0, 0, 1, 1) : QRegion(visible.toFillPolygon().toPolygon()));
  }
  if (!testAttribute(Qt::WA_WState_Created)) return;
  Display* d = x11Display();
  if (!d) return;
  std::vector<platform::Rect> rects;
  for (const auto& r : areas) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  platform::X11PanelWindow::setInputShape(d, x11Window(), rects);
}

void FloatingRecorderPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onLeftPress) onLeftPress(event);
}

void FloatingRecorderPanel::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) && onLeftDrag) onLeftDrag(event);
  if (onPointerMoved) onPointerMoved(event->globalPosition());
}

void FloatingRecorderPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onLeftRelease) onLeftRelease(event);
}

void FloatingRecorderPanel::enterEvent(QEnterEvent* event) {
  if (onPointerMoved) onPointerMoved(event->globalPosition());
  QWidget::enterEvent(event);
}

void FloatingRecorderPanel::leaveEvent(QEvent* event) {
  if (onPointerLeft) onPointerLeft();
  QWidget::leaveEvent(event);
}

}  // namespace parlix
