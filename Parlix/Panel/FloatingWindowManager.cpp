// Showing, hiding, placing and sizing the recorder capsule.
#include "Parlix/Panel/FloatingWindowManager.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>

#include <fmt/format.h>

#include "Parlix/Input/HotkeyAnchorCache.h"
#include "Parlix/Input/HotkeyPerfTrace.h"
#include "Parlix/Panel/CapsuleContentView.h"
#include "Parlix/Panel/FloatingRecorderPanel.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

using namespace std::chrono_literals;
using K = FloatingPanelState::Kind;

const AppLogger& log() { return AppLogger::app(); }

constexpr platform::Size kEntranceCore{344, 120};
constexpr double kEntranceOutset = 72;

platform::Point toYUp(QPointF global) { return {global.x(), FloatingRecorderPanel::desktopHeight() - global.y()}; }

}  // namespace

std::string_view rawValue(FloatingPanelHideReason reason) {
  switch (reason) {
    case FloatingPanelHideReason::immediate: return "immediate";
    case FloatingPanelHideReason::preInjectionFocus: return "preInjectionFocus";
    case FloatingPanelHideReason::userCancel: return "userCancel";
    case FloatingPanelHideReason::final: return "final";
  }
  return {};
}

FloatingWindowManager::FloatingWindowManager(Dependencies dependencies) : deps_(std::move(dependencies)) {
  log().info("FloatingWindowManager 已初始化");
}

FloatingWindowManager::~FloatingWindowManager() {
  if (state_) state_->removeObserver(stateObservation_);
}

void FloatingWindowManager::setup(ParlixState& state) {
  if (isInitialized_) {
    log().warning("FloatingWindowManager 已初始化，跳过重复设置");
    return;
  }
  state_ = &state;
  createPanel();
  previousVisible_ = state.isVisible();
  stateObservation_ = state.addObserver([this](ParlixState::Property p) {
    if (p == ParlixState::Property::isVisible) visibilityChanged();
  });

  // Escape closes the capsule while it shows.
  escapeInterceptor_ = std::make_unique<EscapeKeyInterceptor>(
      [this] { return panel_ && panel_->isVisible(); },
      [this] {
        log().notice("ESC userCancel dispatch hide reason=userCancel");
        deps_.scheduler.post([this] { handleEscapeCancel(); });
      });
  if (escapeInterceptor_->install(deps_.escapeGrabber, deps_.input)) {
    escapeInterceptor_->setEnabled(state.isVisible());
    log().info("ESC 事件拦截器已启用（可吞掉全局 ESC）");
  } else {
    log().warning("ESC 事件拦截器不可用，退化为全局监听（无法阻止事件传递）");
  }

  hideObservation_ = deps_.notifications.addObserver(AppNotificationName::hideFloatingPanel,
                                                     [this](const AppNotification& n) {
                                                       const auto* reason = std::any_cast<FloatingPanelHideReason>(&n.object);
                                                       if (reason && *reason != FloatingPanelHideReason::final) {
                                                         hide(*reason);
                                                       } else {
                                                         scheduleDeferredHide();
                                                       }
                                                     });
  if (qGuiApp) {
    const auto screensChanged = [this] { screenParametersChanged(); };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, screensChanged);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, screensChanged);
    for (QScreen* s : QGuiApplication::screens()) connect(s, &QScreen::geometryChanged, this, screensChanged);
  }
  isInitialized_ = true;
  log().info("FloatingWindowManager 设置完成");
}

void FloatingWindowManager::createPanel() {
  panel_ = std::make_unique<FloatingRecorderPanel>(*state_);
  CapsuleContentView& content = panel_->content();
  content.onMetricsChange = [this](const FloatingPanelMetrics& m) {
    deps_.scheduler.post([this, m] { handleMetrics(m); });
  };
  content.onEntranceAnimationPhaseChange = [this](bool active) {
    deps_.scheduler.post([this, active] { setEntranceMetricsFrozen(active, true); });
  };
  panel_->onPointerMoved = [this](QPointF global) { evaluatePointer(global); };
  panel_->onPointerLeft = [this] { evaluatePointer(QCursor::pos()); };
  panel_->onLeftPress = [this](QMouseEvent* e) { beginDrag(e->globalPosition()); };
  panel_->onLeftDrag = [this](QMouseEvent* e) { drag(e->globalPosition()); };
  panel_->onLeftRelease = [this](QMouseEvent*) { endDrag(); };
}

// MARK: - Showing and hiding

void FloatingWindowManager::visibilityChanged() {
  const bool visible = state_->isVisible();
  if (visible == previousVisible_) return;
  previousVisible_ = visible;
  if (escapeInterceptor_) escapeInterceptor_->setEnabled(visible);
  if (!visible) {
    const RecordingState& latest = state_->latestRecordingState();
    if (latest.isActive()) {
      log().warning("[PANEL-GUARD] reject hide during " + latest.label());
      return;
    }
    hide(FloatingPanelHideReason::final);
    return;
  }
  if (panel_ && !panel_->isVisible() && state_->panelState().kind() == K::error) show();
}

void FloatingWindowManager::presentRecordingPanel(uint64_t sessionID, std::optional<FocusedAppSnapshot> focusedApp,
                                                  std::optional<platform::Point> mouseLocation) {
  if (!panel_ || sessionID <= latestPresentedSessionID_) return;  // an older or repeated request
  if (sessionID < positioningSession_.latestSessionID) return;
  latestPresentedSessionID_ = sessionID;
  activeShowSessionID_ = sessionID;
  positioningSession_.beginSession(sessionID, true);
  if (!positioningSession_.currentDecision) {
    positioningSession_.accept(firstFrameDecision(sessionID, std::move(focusedApp), mouseLocation));
  }
  state_->preparePanelPresentation();
  HotkeyPerfTrace::shared().mark("panel_visible_state");
  if (escapeInterceptor_) escapeInterceptor_->setEnabled(true);
  cancelPendingHide("recording_session");
  orderFrontPanel();
}

void FloatingWindowManager::show() {
  cancelPendingHide("show");
  if (!panel_) {
    log().warning("无法显示悬浮窗：Panel 未初始化");
    return;
  }
  if (!panel_->isVisible()) orderFrontPanel();
}

void FloatingWindowManager::orderFrontPanel() {
  const bool wasVisible = panel_->isVisible();
  const bool playsEntrance = !wasVisible && state_->panelState().kind() == K::recording;
  isCollapsing_ = false;
  dragState_.reset();
  isDragging_ = false;
  dragSettle_.cancel();
  if (activeShowSessionID_) positioningSession_.beginSession(activeShowSessionID_, true);
  if (playsEntrance) {
    resetToEntranceBaseline(true);
  } else {
    setEntranceMetricsFrozen(false, false);
  }
  lockInitialPosition();
  FloatingPanelFrame& frame = panel_->frame();
  frame.setPreserveBottomOnResize(true);
  const bool clamped = !wasVisible && frame.clampFirstFrame(10);
  frame.targetBottomY = frame.frame().y;
  if (clamped && positioningSession_.mode.sessionManual) positioningSession_.mode.frameOrigin = frame.frame().origin();
  AppLogger::positioning().warning("📍[UI_POS] show frame=" + frame.frame().description() +
                                   " clamped=" + (clamped ? "true" : "false") +
                                   " mouse=" + toYUp(QCursor::pos()).description());
  frame.setEntranceGeometryFrozen(playsEntrance);
  if (!wasVisible) {
    panel_->setWindowOpacity(0);
    HotkeyPerfTrace::shared().mark("panel_order_front_begin");
    panel_->orderFront();
    const auto now = std::chrono::system_clock::now();
    deps_.notifications.post({AppNotificationName::floatingPanelFirstPresented, {},
                              {{"presentedAt", now}, {"orderFrontAt", now}}});
    HotkeyPerfTrace::shared().mark("panel_order_front");
  } else {
    panel_->orderFront();
  }
  fadeIn(!playsEntrance);
  if (!wasVisible) {
    HotkeyPerfTrace::shared().mark("panel_alpha_ready");
    HotkeyPerfTrace::shared().mark("panel_layout_ready");
    state_->bumpPanelPresentationRevision();
  }
  state_->setPanelHovered(false);
  evaluatePointer(QCursor::pos());
}

void FloatingWindowManager::fadeIn(bool animated) {
  // A capsule playing its entrance shows at once (the entrance happens inside it); any
  // other one rises from 0.72 so it does not pop.
  if (!animated) {
    panel_->setWindowOpacity(1);
    return;
  }
  if (panel_->windowOpacity() >= 0.95) return;
  panel_->setWindowOpacity(std::max(panel_->windowOpacity(), 0.72));
  auto step = std::make_shared<int>(0);
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [this, step, tick] {
    if (!panel_ || isCollapsing_) return;
    *step += 1;
    panel_->setWindowOpacity(std::min(1.0, 0.72 + 0.28 * *step / 4.0));
    if (*step < 4) deps_.scheduler.post([tick] { (*tick)(); });
  };
  deps_.scheduler.post([tick] { (*tick)(); });
}

void FloatingWindowManager::hide(FloatingPanelHideReason reason) {
  pendingHide_.cancel();
  if (!panel_) return;
  if (reason == FloatingPanelHideReason::final && state_->latestRecordingState().isActive()) {
    log().warning("🔴 hide() 在 " + state_->latestRecordingState().label() + " 状态被拒绝，isVisible=" +
                  (state_->isVisible() ? "true" : "false") + " reason=final");
    return;
  }
  panel_->setWindowOpacity(0);
  setEntranceMetricsFrozen(false, false);
  panel_->frame().setEntranceGeometryFrozen(false);
  isCollapsing_ = true;
  if (panel_->isVisible()) {
    panel_->frame().setPreserveBottomOnResize(false);
    panel_->orderOut();
    isCollapsing_ = false;
    log().notice(std::string("悬浮窗已隐藏 hide reason=") + std::string(rawValue(reason)));
  } else if (reason != FloatingPanelHideReason::final) {
    log().notice(std::string("悬浮窗已隐藏 hide reason=") + std::string(rawValue(reason)) + " alreadyHidden=true");
  }
  state_->setPanelHovered(false);
  state_->setVisible(false);
}

void FloatingWindowManager::scheduleDeferredHide() {
  pendingHide_ = deps_.scheduler.after(50ms, [this] { hide(FloatingPanelHideReason::final); });
}

void FloatingWindowManager::cancelPendingHide(const std::string& reason) {
  if (!pendingHide_.isPending()) return;
  pendingHide_.cancel();
  log().debug("🔕 cancel pending hide, reason=" + reason);
}

void FloatingWindowManager::handleEscapeCancel() {
  hide(FloatingPanelHideReason::userCancel);
  state_->cancelAll();
  if (panel_ && panel_->isVisible()) {
    panel_->setWindowOpacity(0);
    panel_->orderOut();
    log().notice("悬浮窗已隐藏 hide reason=userCancel forcedOrderOut=true");
  }
  log().notice("悬浮窗已隐藏 hide reason=userCancel postCancel=true");
}

void FloatingWindowManager::applicationActivated() {
  if (deps_.anchorCache) deps_.anchorCache->invalidate();
  if (!panel_ || !panel_->isVisible()) return;
  activationReorder_ = deps_.scheduler.after(50ms, [this] {
    if (panel_ && panel_->isVisible()) panel_->orderFront();
  });
}

void FloatingWindowManager::screenParametersChanged() {
  if (deps_.anchorCache) deps_.anchorCache->screenParametersChanged();
  if (!panel_) return;
  if (panel_->isVisible()) {
    FloatingPanelFrame& frame = panel_->frame();
    frame.clampFirstFrame(10);
    frame.targetBottomY = frame.frame().y;
    // Later size changes must not move it back to a place worked out for the old screens.
    setSessionManualOrigin(frame.frame().origin());
  } else {
    positioningSession_.reset();
  }
}

// MARK: - Placement

std::optional<platform::Point> FloatingWindowManager::sessionManualOrigin() const {
  if (!positioningSession_.mode.sessionManual) return std::nullopt;
  return positioningSession_.mode.frameOrigin;
}

std::optional<PositionSource> FloatingWindowManager::pinnedSource() const {
  return positioningSession_.mode.sessionManual ? std::nullopt : positioningSession_.mode.pinnedSource;
}

void FloatingWindowManager::setSessionManualOrigin(platform::Point origin) {
  positioningSession_.mode = HUDPositioningSession::Mode::manual(origin);
  panel_->frame().clearAutomaticConstraint();
  panel_->frame().targetBottomY = origin.y;
}

PositioningDecision FloatingWindowManager::firstFrameDecision(std::optional<uint64_t> sessionID,
                                                              std::optional<FocusedAppSnapshot> app,
                                                              std::optional<platform::Point> mouse) {
  const auto screens = FloatingRecorderPanel::screens();
  const platform::Point mousePoint = mouse ? *mouse : toYUp(QCursor::pos());
  if (!app && deps_.frontmostApplication) app = deps_.frontmostApplication();
  const double timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The caret at hotkey time, when it is fresh and belongs to the application in front.
  if (auto* cache = deps_.anchorCache; cache && cache->isAvailable()) {
    const double now = deps_.scheduler.uptime();
    std::vector<platform::Rect> frames;
    for (const auto& s : screens) frames.push_back(s.frame);
    const auto anchor = cache->anchor(now);
    if (anchor && cache->isUsable(*anchor, app ? std::optional<int32_t>(app->pid) : std::nullopt,
                                  app ? app->bundleId : std::nullopt, frames)) {
      const platform::Rect caret = anchor->caretRect.standardized();
      if (const auto screen = UIPositioningResolver::screenForRect(caret, screens)) {
        AppLogger::positioning().notice(fmt::format("📍[UI_POS] first_frame source=caret session={} field={} window={} age_ms={}",
                                                    sessionID.value_or(0), anchor->fieldIdentity, anchor->windowIdentity,
                                                    HotkeyAnchorCache::ageMilliseconds(*anchor, now)));
        PositioningDecision d;
        d.sessionID = sessionID;
        d.trustState = AccessibilityTrustState::trusted;
        d.outcome = PositioningOutcome::resolved(PositionSource::caretPosition(caret));
        // The body starts 22 points left of the caret and sits on its top edge.
        d.placement = {{caret.minX() - 22, caret.maxY()}, PositionAnchorAlignment::left};
        d.constraintVisibleFrame = screen->visibleFrame;
        d.focusedWindow = anchor->windowFrame;
        d.timestamp = timestamp;
        d.caretQuality = anchor->quality == CompletionCaretQuality::precise ? CaretResolutionQuality::precise
                                                                              : CaretResolutionQuality::estimated;
        return d;
      }
    }
  }
  PositioningContext context;
  context.trustState = AccessibilityTrustState::untrusted;
  context.focusedAppBundleId = app ? app->bundleId : std::nullopt;
  context.mouseLocation = mousePoint;
  context.fallbackScreen = UIPositioningResolver::screenContaining(mousePoint, screens);
  if (!context.fallbackScreen && !screens.empty()) context.fallbackScreen = screens.front();
  context.screens = screens;
  context.timestamp = timestamp;
  AppLogger::positioning().notice(
      fmt::format("📍[UI_POS] first_frame source=mouse session={} reason=no_valid_caret", sessionID.value_or(0)));
  auto [decision, failures] =
      UIPositioningResolver::resolve(PositionSource::mouseLocation(mousePoint), sessionID, context);
  UIPositioningResolver::logResolution(decision, context, failures);
  return decision;
}

std::optional<PositionSource> FloatingWindowManager::applyPositioning(const PositioningDecision& decision) {
  FloatingPanelFrame::Placement placement;
  placement.anchor = decision.placement.anchor;
  placement.centered = decision.placement.alignment == PositionAnchorAlignment::center;
  placement.constraintVisibleFrame = decision.constraintVisibleFrame;
  const auto& source = decision.outcome.resolvedSource;
  if (source && source->kind() == PositionSource::Kind::caretPosition) placement.caret = source->rect();
  if (!panel_->frame().applyPlacement(placement)) return std::nullopt;
  if (!decision.outcome.isResolved()) {
    AppLogger::app().notice(std::string("📍[UI_POS] 应用降级定位: reason=") + std::string(logText(decision.outcome.reason)) +
                            " anchor=" + decision.placement.anchor.description());
    return std::nullopt;
  }
  return source;
}

std::optional<PositionSource> FloatingWindowManager::applyPosition(const std::optional<PositioningDecision>& decision,
                                                                   const std::optional<PositionSource>& pinned) {
  const auto acceptable = [&](const PositioningDecision& d) {
    if (!d.sessionID || *d.sessionID != positioningSession_.latestSessionID) return false;
    return !pinned || (d.outcome.resolvedSource && *d.outcome.resolvedSource == *pinned);
  };
  PositioningDecision chosen;
  if (decision && acceptable(*decision)) {
    chosen = *decision;
  } else {
    if (decision) AppLogger::positioning().warning("📍[UI_POS] applyPosition: stale/sessionless decision rejected, re-resolving");
    chosen = firstFrameDecision(activeShowSessionID_, std::nullopt, std::nullopt);
  }
  const auto applied = applyPositioning(chosen);
  positioningSession_.recordApplied(chosen, applied);
  FloatingPanelFrame& frame = panel_->frame();
  frame.targetBottomY = frame.automaticPositionTargetOrigin() ? frame.automaticPositionTargetOrigin()->y : frame.frame().y;
  return applied;
}

void FloatingWindowManager::lockInitialPosition() {
  FloatingPanelFrame& frame = panel_->frame();
  const auto pinned = pinnedSource();
  const auto manual = sessionManualOrigin();
  AppLogger::positioning().warning(
      std::string("📍[UI_POS] lockInitialPosition: pinnedSource=") + (pinned ? std::string(pinned->shortName()) : "nil") +
      " decision=" + (positioningSession_.currentDecision ? positioningSession_.currentDecision->logDescription() : "nil") +
      " manualOrigin=" + (manual ? manual->description() : "nil"));
  if (manual) {
    frame.clearAutomaticConstraint();
    frame.setFrameOrigin(*manual);
    AppLogger::positioning().warning("📍[UI_POS] sessionManual 保持当前会话 origin=" + manual->description());
    return;
  }
  if (positioningSession_.currentDecision || !activeShowSessionID_ || panel_->isVisible()) {
    if (const auto applied = applyPosition(positioningSession_.currentDecision, pinned)) {
      AppLogger::positioning().warning("📍[UI_POS] 显示时锁定定位源: " + applied->description());
    }
    return;
  }
  const auto decision = firstFrameDecision(activeShowSessionID_, std::nullopt, std::nullopt);
  positioningSession_.accept(decision);
  if (const auto applied = applyPosition(decision, std::nullopt)) {
    AppLogger::positioning().warning("📍[UI_POS] 首帧快速定位源: " + applied->description());
  }
}

// MARK: - Size reports and the entrance freeze

void FloatingWindowManager::handleMetrics(const FloatingPanelMetrics& m) {
  if (!panel_) return;
  if (isCollapsing_) {
    applyHostingMetrics(m);
    return;
  }
  const bool sizeChanged = m.coreSize != lastAppliedCoreSize_ || m.shadowOutset != lastAppliedShadowOutset_;
  if (isEntranceMetricsFrozen_) {
    pendingEntranceMetrics_ = m;
    applyHostingMetrics(m);
    return;
  }
  FloatingPanelFrame& frame = panel_->frame();
  frame.setAnchorOffset(m.anchorOffset);
  if (sizeChanged) {
    const bool automatic = !positioningSession_.mode.sessionManual;
    if (panel_->isVisible() && automatic && !pinnedSource()) {
      // Not pinned yet: placed again for its new size.
      frame.updateCoreSize(m.coreSize, m.shadowOutset);
      applyPosition(positioningSession_.currentDecision, std::nullopt);
    } else if (panel_->isVisible() && automatic) {
      if (frame.preserveBottomOnResize()) {
        frame.updateCoreSize(m.coreSize, m.shadowOutset);  // grows with its bottom edge held
      } else {
        frame.resize(m.coreSize, m.shadowOutset, frame.frame().origin(), true);
      }
    } else {
      frame.updateCoreSize(m.coreSize, m.shadowOutset);
    }
    lastAppliedCoreSize_ = m.coreSize;
    lastAppliedShadowOutset_ = m.shadowOutset;
  }
  applyHostingMetrics(m);
}

void FloatingWindowManager::applyHostingMetrics(const FloatingPanelMetrics& m) {
  panel_->setInteractiveAreas(m.coreSize, m.shadowOutset, m.hitTestRects);
}

void FloatingWindowManager::resetToEntranceBaseline(bool freeze) {
  FloatingPanelFrame& frame = panel_->frame();
  frame.setEntranceGeometryFrozen(false);
  frame.updateCoreSize(kEntranceCore, kEntranceOutset);
  lastAppliedCoreSize_ = kEntranceCore;
  lastAppliedShadowOutset_ = kEntranceOutset;
  pendingEntranceMetrics_.reset();
  setEntranceMetricsFrozen(freeze, false);
}

void FloatingWindowManager::setEntranceMetricsFrozen(bool frozen, bool applyPending) {
  if (frozen) {
    if (isEntranceMetricsFrozen_) return;
    isEntranceMetricsFrozen_ = true;
    entranceFreezeFallback_ = deps_.scheduler.after(900ms, [this] {
      if (!isEntranceMetricsFrozen_) return;
      AppLogger::positioning().warning("📍[UI_POS] entrance metrics freeze fallback released");
      setEntranceMetricsFrozen(false, true);
    });
    return;
  }
  const bool wasFrozen = isEntranceMetricsFrozen_;
  isEntranceMetricsFrozen_ = false;
  if (panel_) panel_->frame().setEntranceGeometryFrozen(false);
  entranceFreezeFallback_.cancel();
  auto pending = std::exchange(pendingEntranceMetrics_, std::nullopt);
  if (wasFrozen && applyPending && pending) handleMetrics(*pending);
}

// MARK: - Pointer

void FloatingWindowManager::evaluatePointer(QPointF global) {
  if (!panel_ || !panel_->isVisible() || isDragging_) return;
  const bool inside = panel_->containsInteractivePoint(panel_->mapFromGlobal(global));
  if (inside || std::chrono::steady_clock::now() >= hoverSuppressionDeadline_) {
    if (state_->isPanelHovered() != inside) state_->setPanelHovered(inside);
  }
}

void FloatingWindowManager::beginDrag(QPointF global) {
  dragSettle_.cancel();
  isDragging_ = false;
  dragState_ = DragState{global, panel_->frame().frame().origin(), false};
}

void FloatingWindowManager::drag(QPointF global) {
  if (!dragState_) return;
  const QPointF delta = global - dragState_->startMouse;
  if (!dragState_->movedEnough) {
    if (delta.x() * delta.x() + delta.y() * delta.y() < 9) return;  // a click, not yet a drag
    dragState_->movedEnough = true;
    isDragging_ = true;
    setSessionManualOrigin(dragState_->startOrigin);
  }
  // Screen y grows downwards, the panel's space upwards.
  const platform::Point origin{dragState_->startOrigin.x + delta.x(), dragState_->startOrigin.y - delta.y()};
  panel_->frame().setFrameOrigin(origin);
  positioningSession_.mode = HUDPositioningSession::Mode::manual(panel_->frame().frame().origin());
}

void FloatingWindowManager::endDrag() {
  if (!dragState_) return;
  const bool dragged = dragState_->movedEnough;
  dragState_.reset();
  isDragging_ = false;
  if (!dragged) return;
  setSessionManualOrigin(panel_->frame().frame().origin());
  hoverSuppressionDeadline_ = std::chrono::steady_clock::now() + 80ms;
  hoverAfterDrag_ = deps_.scheduler.after(80ms, [this] { evaluatePointer(QCursor::pos()); });
  // Anything that moved the capsule meanwhile is undone: it stays where it was dropped.
  dragSettle_ = deps_.scheduler.after(120ms, [this] {
    const auto manual = sessionManualOrigin();
    if (!panel_ || !panel_->isVisible() || isDragging_ || dragState_ || !manual) return;
    const auto at = panel_->frame().frame().origin();
    if (std::abs(at.x - manual->x) > 1 || std::abs(at.y - manual->y) > 1) panel_->frame().setFrameOrigin(*manual);
  });
}

}  // namespace parlix
