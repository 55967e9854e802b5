// The recorder capsule's content, drawn with QPainter from ParlixState: the listening
// capsule with its aurora and level while recording, the transcription card while the
// text is finished and written, the error card, and the hover action bar beneath. It
// measures itself and reports its size and clickable areas, and plays the short
// entrance when it appears for a recording.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Parlix/Input/FloatingPanelFrame.h"
#include "Parlix/Shell/ParlixState.h"

namespace parlix {

// GUI thread only. Lives as long as the panel that hosts it.
class CapsuleContentView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kCoreWidth = 344;
  static constexpr double kShadowOutset = 72;
  static constexpr double kListeningHeight = 56;

  // Geometry of one layout, in the body's own space (top-left origin).
  struct Layout {
    QRectF plate;
    QRectF actionButtons;  // the button row, unscaled and without its margin
    QRectF cancelButton;
    std::optional<QRectF> confirmButton;
    double coreHeight = 0;
  };

  CapsuleContentView(ParlixState& state, QWidget* parent = nullptr);
  ~CapsuleContentView() override;

  std::function<void(const FloatingPanelMetrics&)> onMetricsChange;
  std::function<void(bool active)> onEntranceAnimationPhaseChange;

  void setDarkAppearance(bool dark);
  bool isDarkAppearance() const { return dark_; }
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

  const Layout& layout() const { return layout_; }
  // The plate always; the buttons while they can be seen.
  std::vector<QRectF> hitTestRects() const;
  FloatingPanelMetrics metrics() const;
  bool isEntrancePhaseActive() const { return entrancePhaseActive_; }
  // The measured height of the card's text (21…105 once laid out).
  double textHeight() const { return textHeight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  enum class Button { none, cancel, confirm };

  void stateChanged(ParlixState::Property property);
  void relayoutAndUpdate();
  void relayout(bool report);
  void reportMetrics();
  Button buttonAt(QPointF corePoint) const;
  QPointF toCore(QPointF widgetPoint) const { return widgetPoint - QPointF(kShadowOutset, kShadowOutset); }

  // The card's texts (see the transcription card's rules).
  std::string mainText() const;
  std::string joinedText() const;
  double measureTextHeight(const std::string& text) const;
  double cardContentHeight() const;

  void paintListening(QPainter& p, const QRectF& plate);
  void paintResultCard(QPainter& p, const QRectF& card);
  void paintErrorCard(QPainter& p, const QRectF& card);
  void paintActionBar(QPainter& p);
  void paintButton(QPainter& p, const QRectF& rect, bool isCancel);

  void beginEntrancePhase();
  void endEntrancePhase();
  void armEntrance(uint64_t revision);
  void startEntranceIfReady();
  void finishEntrance(uint64_t revision, bool cooldown);
  void resetEntrance();
  bool shouldAnimateEntrance() const;
  bool isAuroraMotionSuppressed() const;
  void updateAnimationTimer();

  ParlixState& state_;
  ParlixState::Token observation_ = 0;
  Layout layout_;
  bool dark_ = true;
  bool reduceMotion_ = false;
  double textHeight_ = 24;
  bool loggedFirstLayout_ = false;

  // Entrance.
  uint64_t pendingEntranceRevision_ = 0;
  uint64_t animatedEntranceRevision_ = 0;
  uint64_t completedEntranceRevision_ = 0;
  bool waitingForEntranceLayout_ = false;
  bool entrancePhaseActive_ = false;
  bool entranceCooldownActive_ = false;
  QVariantAnimation entranceOpacity_;
  QTimer entranceCooldown_;
  double layerOpacity_ = 1;

  // Motion.
  QElapsedTimer auroraClock_;
  double auroraLevel_ = 0;
  QVariantAnimation levelAnimation_;
  QTimer frameTimer_;
  QVariantAnimation hoverAnimation_;
  double barVisibility_ = 0;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Button hovered_ = Button::none;
  Button pressed_ = Button::none;
};

}  // namespace parlix
