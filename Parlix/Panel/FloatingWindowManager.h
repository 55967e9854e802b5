// Owns the recorder capsule's window for the life of the app: shows it for a recording
// (placed at the caret of the focused field, or at the mouse), follows the capsule state
// and the app's hide notification, takes Escape while it shows, lets the user drag it,
// keeps its hover state, and applies the size the capsule reports.
//
// Contract with the session coordinator: presentRecordingPanel() with a strictly
// increasing session id for every recording (older or repeated ids are ignored); the
// capsule hides itself when ParlixState says so, or on the hide notification
// (com.tovan.parlix.hideFloatingPanel, object FloatingPanelHideReason); it posts
// com.tovan.parlix.floatingPanelFirstPresented when a hidden capsule comes to the front.
#pragma once

#include <QObject>
#include <QPointF>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Parlix/Input/EscapeKeyInterceptor.h"
#include "Parlix/Input/FloatingPanelFrame.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Parlix/Input/HUDPositioningSession.h"
#include "Parlix/Input/MainScheduler.h"
#include "Parlix/Shell/NotificationCenter.h"
#include "Parlix/Shell/ParlixState.h"

namespace parlix {

class FloatingRecorderPanel;
class HotkeyAnchorCache;

enum class FloatingPanelHideReason { immediate, preInjectionFocus, userCancel, final };
std::string_view rawValue(FloatingPanelHideReason reason);

// GUI thread only; one per process.
class FloatingWindowManager final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    MainScheduler& scheduler;
    NotificationCenter& notifications;
    HotkeyAnchorCache* anchorCache = nullptr;    // the caret at hotkey time, when available
    KeyGrabbing* escapeGrabber = nullptr;        // null: Escape is only listened to
    GlobalInputSource* input = nullptr;
    std::function<std::optional<FocusedAppSnapshot>()> frontmostApplication;
  };

  explicit FloatingWindowManager(Dependencies dependencies);
  ~FloatingWindowManager() override;

  void setup(ParlixState& state);
  void presentRecordingPanel(uint64_t sessionID, std::optional<FocusedAppSnapshot> focusedApp,
                             std::optional<platform::Point> mouseLocation);
  void show();
  void hide(FloatingPanelHideReason reason);
  void scheduleDeferredHide();
  void cancelPendingHide(const std::string& reason);
  // Another application came to the front: keep the capsule above it.
  void applicationActivated();

  FloatingRecorderPanel* panel() { return panel_.get(); }
  EscapeKeyInterceptor* escapeInterceptor() { return escapeInterceptor_.get(); }
  bool isEntranceMetricsFrozen() const { return isEntranceMetricsFrozen_; }
  bool isCollapsing() const { return isCollapsing_; }
  // Whether the capsule keeps a position the user dragged it to in this showing.
  std::optional<platform::Point> sessionManualOrigin() const;
  const HUDPositioningSession& positioningSession() const { return positioningSession_; }

 private:
  void createPanel();
  void visibilityChanged();
  void orderFrontPanel();
  void lockInitialPosition();
  PositioningDecision firstFrameDecision(std::optional<uint64_t> sessionID, std::optional<FocusedAppSnapshot> app,
                                         std::optional<platform::Point> mouse);
  std::optional<PositionSource> applyPosition(const std::optional<PositioningDecision>& decision,
                                              const std::optional<PositionSource>& pinned);
  std::optional<PositionSource> applyPositioning(const PositioningDecision& decision);
  void setSessionManualOrigin(platform::Point origin);
  std::optional<PositionSource> pinnedSource() const;
  void fadeIn(bool animated);
  void handleEscapeCancel();
  void handleMetrics(const FloatingPanelMetrics& metrics);
  void applyHostingMetrics(const FloatingPanelMetrics& metrics);
  void setEntranceMetricsFrozen(bool frozen, bool applyPending);
  void resetToEntranceBaseline(bool freeze);
  void screenParametersChanged();
  void evaluatePointer(QPointF globalPoint);
  void beginDrag(QPointF global);
  void drag(QPointF global);
  void endDrag();

  Dependencies deps_;
  ParlixState* state_ = nullptr;
  ParlixState::Token stateObservation_ = 0;
  std::unique_ptr<FloatingRecorderPanel> panel_;
  std::unique_ptr<EscapeKeyInterceptor> escapeInterceptor_;
  NotificationCenter::Observation hideObservation_;
  bool isInitialized_ = false;
  bool previousVisible_ = false;

  std::optional<uint64_t> activeShowSessionID_;
  uint64_t latestPresentedSessionID_ = 0;
  HUDPositioningSession positioningSession_;

  platform::Size lastAppliedCoreSize_{0, 0};
  double lastAppliedShadowOutset_ = 0;
  bool isEntranceMetricsFrozen_ = false;
  std::optional<FloatingPanelMetrics> pendingEntranceMetrics_;
  ScheduledTask entranceFreezeFallback_;
  bool isCollapsing_ = false;
  ScheduledTask pendingHide_;
  ScheduledTask activationReorder_;

  // Dragging.
  struct DragState {
    QPointF startMouse;
    platform::Point startOrigin;
    bool movedEnough = false;
  };
  std::optional<DragState> dragState_;
  bool isDragging_ = false;
  std::chrono::steady_clock::time_point hoverSuppressionDeadline_{};
  ScheduledTask dragSettle_;
  ScheduledTask hoverAfterDrag_;
};

}  // namespace parlix
