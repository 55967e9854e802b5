// The capsule's content: layout, painting, metrics, hover buttons and the entrance.
#include "Parlix/Panel/CapsuleContentView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Parlix/Input/HotkeyPerfTrace.h"
#include "Parlix/Panel/CapsulePainter.h"
#include "Parlix/Settings/AppLocalization.h"

namespace parlix {

namespace {

using K = FloatingPanelState::Kind;
using P = ParlixState::Property;

constexpr double kPlateSpacing = 6;        // between the plate and the action bar
constexpr double kButtonDiameter = 24;
constexpr double kConfirmWidth = 56;
constexpr double kButtonSpacing = 10;
constexpr double kActionPadding = 8;
constexpr double kBottomPadding = 4;
constexpr double kTextWidth = 300;         // the card's text column
constexpr double kLineSpacing = 3;

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto begin = std::find_if_not(text.begin(), text.end(), space);
  auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal) {
  QFont f;
  f.setPixelSize(int(std::lround(pointSize)));
  f.setWeight(weight);
  return f;
}

// Lays `text` out at `width` with the card's line spacing; answers its height.
double layoutParagraphs(const QString& text, const QFont& font, double width, std::vector<std::unique_ptr<QTextLayout>>* out) {
  const QFontMetricsF metrics(font);
  double y = 0;
  bool first = true;
  const auto paragraphs = text.split('\n');
  for (const auto& paragraph : paragraphs) {
    auto layout = std::make_unique<QTextLayout>(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLineWidth(width);
      if (!first) y += kLineSpacing;
      line.setPosition(QPointF(0, y));
      y += line.height();
      first = false;
    }
    layout->endLayout();
    if (out) out->push_back(std::move(layout));
  }
  return std::max(y, metrics.height());
}

}  // namespace

CapsuleContentView::CapsuleContentView(ParlixState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  auroraClock_.start();

  entranceOpacity_.setDuration(180);
  entranceOpacity_.setKeyValueAt(0, 0.96);
  entranceOpacity_.setKeyValueAt(0.76, 1.0);
  entranceOpacity_.setKeyValueAt(1, 1.0);
  entranceOpacity_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&entranceOpacity_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    layerOpacity_ = v.toDouble();
    update();
  });
  connect(&entranceOpacity_, &QVariantAnimation::finished, this,
          [this] { finishEntrance(animatedEntranceRevision_, true); });

  entranceCooldown_.setSingleShot(true);
  entranceCooldown_.setInterval(120);
  connect(&entranceCooldown_, &QTimer::timeout, this, [this] {
    entranceCooldownActive_ = false;
    auroraClock_.restart();
    levelAnimation_.stop();
    levelAnimation_.setStartValue(0.0);
    levelAnimation_.setEndValue(std::clamp((std::max(state_.audioMeter().averagePower, -60.0) + 60) / 60, 0.0, 1.0));
    levelAnimation_.setDuration(300);
    levelAnimation_.start();
    updateAnimationTimer();
  });

  levelAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&levelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    auroraLevel_ = v.toDouble();
    update();
  });
  hoverAnimation_.setDuration(220);
  hoverAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    barVisibility_ = v.toDouble();
    update();
  });

  frameTimer_.setInterval(16);
  connect(&frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));

  observation_ = state_.addObserver([this](P property) { stateChanged(property); });
  // The typewriter reveals text between state changes; each step is drawn.
  state_.typewriter().observe([this, alive = alive_] {
    if (*alive) relayoutAndUpdate();
  });
  relayout(false);
}

CapsuleContentView::~CapsuleContentView() {
  *alive_ = false;
  state_.removeObserver(observation_);
}

void CapsuleContentView::relayoutAndUpdate() {
  relayout(true);
  update();
}

void CapsuleContentView::setDarkAppearance(bool dark) {
  dark_ = dark;
  update();
}

// MARK: - Following the state

void CapsuleContentView::stateChanged(P property) {
  switch (property) {
    case P::isVisible:
      if (state_.isVisible()) {
        loggedFirstLayout_ = false;
        if (reduceMotion_) {
          finishEntrance(pendingEntranceRevision_, false);
        } else if (shouldAnimateEntrance()) {
          entranceCooldown_.stop();
          entranceCooldownActive_ = false;
          auroraClock_.restart();
          auroraLevel_ = 0;
          pendingEntranceRevision_ = animatedEntranceRevision_ = completedEntranceRevision_ = 0;
          waitingForEntranceLayout_ = true;
          layerOpacity_ = 0.96;
          beginEntrancePhase();
        } else {
          finishEntrance(pendingEntranceRevision_, false);
        }
        HotkeyPerfTrace::shared().mark("panel_visible_state");
        QMetaObject::invokeMethod(
            this,
            [this] {
              reportMetrics();
              if (state_.isVisible() && !loggedFirstLayout_) {
                loggedFirstLayout_ = true;
                HotkeyPerfTrace::shared().mark("swiftui_layout_ready");
                startEntranceIfReady();
              }
            },
            Qt::QueuedConnection);
      } else {
        resetEntrance();
        textHeight_ = 24;
      }
      relayout(true);
      break;
    case P::panelPresentationRevision: armEntrance(state_.panelPresentationRevision()); break;
    case P::isPanelHovered: {
      const double target = state_.isPanelHovered() ? 1.0 : 0.0;
      hoverAnimation_.stop();
      if (reduceMotion_) {
        barVisibility_ = target;
      } else {
        hoverAnimation_.setStartValue(barVisibility_);
        hoverAnimation_.setEndValue(target);
        hoverAnimation_.start();
      }
      reportMetrics();
      break;
    }
    case P::audioMeter: {
      const double a = state_.audioMeter().averagePower;
      const double v = a < 0 ? (std::max(a, -60.0) + 60) / 60 : 1.0;
      if (isAuroraMotionSuppressed()) {
        auroraLevel_ = 0;
      } else {
        levelAnimation_.stop();
        levelAnimation_.setStartValue(auroraLevel_);
        levelAnimation_.setEndValue(std::clamp(v, 0.0, 1.0));
        levelAnimation_.setDuration(160);
        levelAnimation_.start();
      }
      break;
    }
    case P::pendingBatchSegments:
      if (state_.pendingBatchSegments().empty()) {
        state_.stopEllipsisAnimation();
      } else {
        state_.startEllipsisAnimation();
      }
      relayout(true);
      break;
    default: relayout(true); break;
  }
  updateAnimationTimer();
  update();
}

std::string CapsuleContentView::mainText() const {
  const std::string enhancement = trimmed(state_.aiEnhancementPreviewText());
  const std::string current = trimmed(state_.currentText());
  const std::string display = enhancement.empty() ? current : enhancement;
  const std::string warning = state_.runtimeASRWarningText();
  const std::string typed = state_.typewriter().displayedText();
  if (enhancement.empty() && !state_.isStreamingMode() && !typed.empty()) {
    return typed + (state_.pendingBatchSegments().empty() ? std::string() : state_.ellipsisText());
  }
  if (!display.empty() || warning.empty()) return display;
  return warning;
}

std::string CapsuleContentView::joinedText() const {
  std::vector<std::string> parts;
  const std::string enhancement = trimmed(state_.aiEnhancementPreviewText());
  const std::string display = enhancement.empty() ? trimmed(state_.currentText()) : enhancement;
  if (state_.runtimeASRWarningMessage() && !display.empty()) parts.push_back(state_.runtimeASRWarningText());
  parts.push_back(mainText());
  if (const auto status = state_.aiEnhancementUIState().statusText()) {
    parts.push_back(status->kind == AppDisplayText::Kind::verbatim ? status->text
                                                                  : AppLocalization::string(status->text, InterfaceLanguage::system));
  }
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += "\n";
    joined += p;
  }
  return joined;
}

double CapsuleContentView::measureTextHeight(const std::string& text) const {
  return layoutParagraphs(q(text), systemFont(15), kTextWidth, nullptr);
}

// The card's column as it is painted: the warning row, the main text and the status row.
double CapsuleContentView::cardContentHeight() const {
  const std::string enhancement = trimmed(state_.aiEnhancementPreviewText());
  const std::string display = enhancement.empty() ? trimmed(state_.currentText()) : enhancement;
  const bool warning = state_.runtimeASRWarningMessage().has_value();
  double height = 0;
  if (warning) {
    height += layoutParagraphs(q(state_.runtimeASRWarningText()), systemFont(15, QFont::DemiBold), kTextWidth - 20, nullptr);
    if (!display.empty()) height += 4;
  }
  if (!warning || !display.empty()) height += measureTextHeight(mainText());
  if (const auto status = state_.aiEnhancementUIState().statusText()) {
    const std::string s = status->kind == AppDisplayText::Kind::verbatim
                              ? status->text
                              : AppLocalization::string(status->text, InterfaceLanguage::system);
    height += 6 + layoutParagraphs(q(s), systemFont(12, QFont::Medium), kTextWidth - 18, nullptr);
  }
  return height;
}

void CapsuleContentView::relayout(bool report) {
  const K kind = state_.panelState().kind();
  Layout l;
  double plateHeight = kListeningHeight;
  if (kind == K::processing || kind == K::injecting) {
    textHeight_ = cardContentHeight();
    const double h = std::min(std::max(textHeight_, 21.0), 105.0);
    plateHeight = std::max(kListeningHeight, std::min(std::max(h + 24, 60.0), 129.0));
  } else if (kind == K::error) {
    plateHeight = 60;
  }
  l.plate = QRectF(0, 0, kCoreWidth, plateHeight);
  const bool withConfirm = kind != K::error && kind != K::recording;
  const double rowWidth = kButtonDiameter + (withConfirm ? kButtonSpacing + kConfirmWidth : 0);
  const double rowTop = plateHeight + kPlateSpacing + kActionPadding;
  const double rowLeft = (kCoreWidth - rowWidth) / 2;
  l.actionButtons = QRectF(rowLeft, rowTop, rowWidth, kButtonDiameter);
  l.cancelButton = QRectF(rowLeft, rowTop, kButtonDiameter, kButtonDiameter);
  if (withConfirm) l.confirmButton = QRectF(rowLeft + kButtonDiameter + kButtonSpacing, rowTop, kConfirmWidth, kButtonDiameter);
  l.coreHeight = rowTop + kButtonDiameter + kActionPadding + kBottomPadding;
  const bool changed = l.plate != layout_.plate || l.actionButtons != layout_.actionButtons || l.coreHeight != layout_.coreHeight;
  layout_ = l;
  if (report && (changed || (state_.isVisible() && !loggedFirstLayout_))) reportMetrics();
  if (state_.isVisible() && !loggedFirstLayout_ && report) {
    loggedFirstLayout_ = true;
    HotkeyPerfTrace::shared().mark("swiftui_layout_ready");
    startEntranceIfReady();
  }
}

std::vector<QRectF> CapsuleContentView::hitTestRects() const {
  std::vector<QRectF> rects;
  const K kind = state_.panelState().kind();
  const bool active = kind != K::idle;
  if (!layout_.plate.isEmpty()) rects.push_back(layout_.plate);
  if (active && (state_.isPanelHovered() || kind == K::error) && !layout_.actionButtons.isEmpty()) {
    rects.push_back(layout_.actionButtons);
  }
  return rects;
}

FloatingPanelMetrics CapsuleContentView::metrics() const {
  FloatingPanelMetrics m;
  m.coreSize = {kCoreWidth, layout_.coreHeight};
  m.visualSize = {kCoreWidth + 2 * kShadowOutset, layout_.coreHeight + 2 * kShadowOutset};
  m.anchorOffset = 0;
  m.shadowOutset = kShadowOutset;
  for (const auto& r : hitTestRects()) m.hitTestRects.push_back({r.x(), r.y(), r.width(), r.height()});
  return m;
}

void CapsuleContentView::reportMetrics() {
  if (onMetricsChange) onMetricsChange(metrics());
}

// MARK: - Entrance

bool CapsuleContentView::shouldAnimateEntrance() const {
  return !reduceMotion_ && state_.panelState().kind() == K::recording;
}

bool CapsuleContentView::isAuroraMotionSuppressed() const {
  return entrancePhaseActive_ || waitingForEntranceLayout_ || entranceCooldownActive_;
}

void CapsuleContentView::beginEntrancePhase() {
  if (entrancePhaseActive_) return;
  entrancePhaseActive_ = true;
  if (onEntranceAnimationPhaseChange) onEntranceAnimationPhaseChange(true);
}

void CapsuleContentView::endEntrancePhase() {
  if (!entrancePhaseActive_) return;
  entrancePhaseActive_ = false;
  if (onEntranceAnimationPhaseChange) onEntranceAnimationPhaseChange(false);
}

void CapsuleContentView::armEntrance(uint64_t revision) {
  if (revision == 0 || !state_.isVisible()) return;
  pendingEntranceRevision_ = revision;
  HotkeyPerfTrace::shared().mark("panel_entrance_armed");
  if (!shouldAnimateEntrance()) {
    finishEntrance(revision, false);
    return;
  }
  entranceCooldown_.stop();
  entranceCooldownActive_ = false;
  auroraClock_.restart();
  auroraLevel_ = 0;
  completedEntranceRevision_ = 0;
  waitingForEntranceLayout_ = true;
  animatedEntranceRevision_ = 0;
  layerOpacity_ = 0.96;
  beginEntrancePhase();
  startEntranceIfReady();
}

void CapsuleContentView::startEntranceIfReady() {
  if (!shouldAnimateEntrance()) {
    finishEntrance(pendingEntranceRevision_, false);
    return;
  }
  if (!waitingForEntranceLayout_ || !loggedFirstLayout_ || pendingEntranceRevision_ == 0 || !state_.isVisible()) return;
  waitingForEntranceLayout_ = false;
  animatedEntranceRevision_ = pendingEntranceRevision_;
  HotkeyPerfTrace::shared().mark("panel_entrance_started");
  entranceOpacity_.stop();
  entranceOpacity_.start();
}

void CapsuleContentView::finishEntrance(uint64_t revision, bool cooldown) {
  waitingForEntranceLayout_ = false;
  pendingEntranceRevision_ = revision;
  animatedEntranceRevision_ = revision;
  entranceOpacity_.stop();
  layerOpacity_ = 1;
  if (cooldown) {
    entranceCooldownActive_ = true;
    entranceCooldown_.start();
  } else {
    entranceCooldown_.stop();
    entranceCooldownActive_ = false;
    auroraClock_.restart();
    const double a = state_.audioMeter().averagePower;
    auroraLevel_ = std::clamp(a < 0 ? (std::max(a, -60.0) + 60) / 60 : 1.0, 0.0, 1.0);
  }
  if (revision != 0 && revision != completedEntranceRevision_) {
    completedEntranceRevision_ = revision;
    HotkeyPerfTrace::shared().mark("panel_entrance_finished");
  }
  endEntrancePhase();
  updateAnimationTimer();
  update();
}

void CapsuleContentView::resetEntrance() {
  entranceCooldown_.stop();
  entranceOpacity_.stop();
  pendingEntranceRevision_ = animatedEntranceRevision_ = completedEntranceRevision_ = 0;
  waitingForEntranceLayout_ = false;
  entranceCooldownActive_ = false;
  layerOpacity_ = 1;
  auroraClock_.restart();
  auroraLevel_ = 0;
  endEntrancePhase();
}

void CapsuleContentView::updateAnimationTimer() {
  const K kind = state_.panelState().kind();
  const bool moving = state_.isVisible() && !reduceMotion_ &&
                      ((kind == K::recording && !isAuroraMotionSuppressed()) ||
                       (kind == K::error) ||
                       ((kind == K::processing || kind == K::injecting) &&
                        (state_.aiEnhancementUIState().startedAt() || state_.runtimeASRWarningMessage())));
  if (moving && !frameTimer_.isActive()) frameTimer_.start();
  if (!moving && frameTimer_.isActive()) frameTimer_.stop();
}

// MARK: - Painting

void CapsuleContentView::paintEvent(QPaintEvent*) {
  if (!state_.isVisible()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(kShadowOutset, kShadowOutset);
  const K kind = state_.panelState().kind();
  p.save();
  p.setOpacity(layerOpacity_);
  switch (kind) {
    case K::recording: paintListening(p, layout_.plate); break;
    case K::processing:
    case K::injecting: paintResultCard(p, layout_.plate); break;
    case K::error: paintErrorCard(p, layout_.plate); break;
    case K::idle: break;
  }
  p.restore();
  if (kind != K::idle) paintActionBar(p);
}

void CapsuleContentView::paintListening(QPainter& p, const QRectF& plate) {
  const QPainterPath shape = capsule::roundedRect(plate, plate.height() / 2);
  capsule::drawShadow(p, shape, dark_ ? rgb(0, 0, 0, 0.34) : rgb(0, 0, 0, 0.16), 12, QPointF(0, 3));
  const bool still = reduceMotion_ || isAuroraMotionSuppressed();
  const double elapsed = auroraClock_.elapsed() / 1000.0;
  const double level = still ? 0.0 : auroraLevel_;
  capsule::drawGlass(p, shape, {plate.height() / 2, 1, 0.22, 0.22}, dark_, [&] {
    p.setOpacity(p.opacity() * (dark_ ? 0.78 : 0.62));
    capsule::drawAurora(p, plate, elapsed, level, still, capsule::AuroraVariant::normal);
  });

  // The microphone badge on the left.
  const QRectF badge(plate.left() + 10, plate.center().y() - 18, 36, 36);
  p.setPen(Qt::NoPen);
  p.setBrush(dark_ ? rgb(1, 1, 1, 0.14) : rgb(0, 0, 0, 0.06));
  p.drawEllipse(badge);
  capsule::drawMicrophone(p, badge.adjusted(11, 9, -11, -9), dark_ ? rgb(1, 1, 1, 0.95) : rgb(0.1, 0.12, 0.16, 0.9));

  // The voice: bars that rise with the level and ripple along the row.
  const int bars = 34;
  const double left = plate.left() + 62, right = plate.right() - 26;
  const double step = (right - left) / bars;
  const double centerY = plate.center().y();
  const QColor barColor = dark_ ? rgb(1, 1, 1, 0.92) : rgb(0.12, 0.14, 0.2, 0.82);
  p.setPen(Qt::NoPen);
  p.setBrush(barColor);
  for (int i = 0; i < bars; ++i) {
    const double along = (i + 0.5) / bars;
    const double envelope = std::pow(std::sin(M_PI * along), 0.8);
    const double ripple = 0.55 + 0.45 * std::sin(elapsed * 7.0 - i * 0.55) * std::cos(elapsed * 2.3 + i * 0.21);
    const double height = 3.5 + envelope * (2 + level * 26 * ripple + (still ? 0 : 2.5 * (1 + std::sin(elapsed * 3 + i))));
    const QRectF bar(left + i * step + (step - 3) / 2, centerY - height / 2, 3, height);
    p.drawRoundedRect(bar, 1.5, 1.5);
  }
}

void CapsuleContentView::paintResultCard(QPainter& p, const QRectF& card) {
  const auto palette = capsule::alertPalette(dark_);
  const bool warning = state_.runtimeASRWarningMessage().has_value();
  const QPainterPath shape = capsule::roundedRect(card, 22);
  if (warning) {
    capsule::drawShadow(p, shape, palette.shadow, 10, QPointF(0, 2));
  } else {
    capsule::drawShadow(p, shape, dark_ ? rgb(0, 0, 0, 0.30) : rgb(0, 0, 0, 0.14), 10, QPointF(0, 2));
  }
  capsule::drawGlass(
      p, shape, {22, 1.4, 0.28, 0.22}, dark_,
      [&] {
        if (!warning) return;
        p.setOpacity(p.opacity() * palette.auroraOpacity);
        capsule::drawAurora(p, card, auroraClock_.elapsed() / 1000.0, 0, reduceMotion_, capsule::AuroraVariant::warning);
        p.setOpacity(1);
        p.fillPath(shape, palette.fill);
      },
      warning ? 0.35 : 1.0);
  if (warning) {
    p.setPen(QPen(palette.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(capsule::roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 21.5));
  }

  const QColor primary = dark_ ? rgb(1, 1, 1, 0.94) : rgb(0, 0, 0, 0.86);
  const QRectF text(card.left() + 22, card.top() + 12, kTextWidth, card.height() - 24);
  const std::string main = mainText();
  const std::string display = [&] {
    const std::string e = trimmed(state_.aiEnhancementPreviewText());
    return e.empty() ? trimmed(state_.currentText()) : e;
  }();

  // The content column: warning row, main text, status row; bottom-aligned when it is
  // taller than the card, so the newest text stays in view.
  std::vector<std::unique_ptr<QTextLayout>> warningLines, mainLines, statusLines;
  const QFont mainFont = systemFont(15);
  const QFont warningFont = systemFont(15, QFont::DemiBold);
  const QFont statusFont = systemFont(12, QFont::Medium);
  double height = 0;
  double warningHeight = 0;
  if (warning) {
    warningHeight = layoutParagraphs(q(state_.runtimeASRWarningText()), warningFont, kTextWidth - 20, &warningLines);
    height += warningHeight + (display.empty() ? 0 : 4);
  }
  double mainHeight = 0;
  if (!warning || !display.empty()) {
    mainHeight = layoutParagraphs(q(main), mainFont, kTextWidth, &mainLines);
    height += mainHeight;
  }
  const auto status = state_.aiEnhancementUIState().statusText();
  double statusHeight = 0;
  if (status) {
    const std::string s = status->kind == AppDisplayText::Kind::verbatim
                              ? status->text
                              : AppLocalization::string(status->text, InterfaceLanguage::system);
    statusHeight = layoutParagraphs(q(s), statusFont, kTextWidth - 18, &statusLines);
    height += 6 + statusHeight;
  }
  const bool scrolled = height > text.height();
  double y = scrolled ? text.bottom() - height : text.top() + (text.height() - height) / 2;

  // The column is drawn on a layer of its own so that, when it outgrows the card and
  // shows its end, its cut top edge fades out instead of ending in half a line.
  const qreal dpr = devicePixelRatioF();
  const QRectF area = text.adjusted(-2, -10, 2, 4);
  QImage column((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  column.setDevicePixelRatio(dpr);
  column.fill(Qt::transparent);
  QPainter c(&column);
  c.setRenderHint(QPainter::Antialiasing);
  c.setRenderHint(QPainter::TextAntialiasing);
  c.translate(-area.topLeft());
  if (warning) {
    capsule::drawWarningTriangle(c, QRectF(text.left(), y + 3, 14, 13), palette.icon);
    c.setPen(palette.foreground);
    for (const auto& l : warningLines) l->draw(&c, QPointF(text.left() + 20, y));
    y += warningHeight + (display.empty() ? 0 : 4);
  }
  if (!mainLines.empty()) {
    c.setPen(primary);
    for (const auto& l : mainLines) l->draw(&c, QPointF(text.left(), y));
    // While the model rewrites the raw text, a band of light sweeps across the glyphs.
    const auto started = state_.aiEnhancementUIState().startedAt();
    if (started && trimmed(state_.aiEnhancementPreviewText()).empty() && !reduceMotion_) {
      const double t = std::max(std::chrono::duration<double>(std::chrono::system_clock::now() - *started).count(), 0.0);
      const double phase = std::fmod(t, 1.6) / 1.6 * 1.8 - 0.4;
      QLinearGradient band(text.topLeft(), QPointF(text.right(), text.top() + text.width() * 0.3));
      const auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
      band.setColorAt(clamp01(phase - 0.4), rgb(1, 1, 1, 0));
      band.setColorAt(clamp01(phase), rgb(1, 1, 1, dark_ ? 0.6 : 0.45));
      band.setColorAt(clamp01(phase + 0.4), rgb(1, 1, 1, 0));
      c.setPen(QPen(QBrush(band), 1));
      for (const auto& l : mainLines) l->draw(&c, QPointF(text.left(), y));
    }
    y += mainHeight;
  }
  if (status) {
    y += 6;
    capsule::drawSparkles(c, QRectF(text.left(), y + 2, 11, 11), palette.foreground);
    c.setPen(palette.foreground);
    for (const auto& l : statusLines) l->draw(&c, QPointF(text.left() + 17, y));
  }
  if (scrolled) {
    c.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const double fadeEnd = text.top() + 16;
    QLinearGradient fade(QPointF(0, area.top()), QPointF(0, fadeEnd));
    fade.setColorAt(0, QColor(0, 0, 0, 0));
    fade.setColorAt((text.top() - area.top()) / (fadeEnd - area.top()), QColor(0, 0, 0, 0));
    fade.setColorAt(1, QColor(0, 0, 0, 255));
    c.fillRect(QRectF(area.left(), area.top(), area.width(), fadeEnd - area.top()), fade);
  }
  c.end();
  p.drawImage(area.topLeft(), column);

  // The elapsed-time badge of a rewrite in progress.
  if (const auto started = state_.aiEnhancementUIState().startedAt()) {
    const double t = std::max(std::chrono::duration<double>(std::chrono::system_clock::now() - *started).count(), 0.0);
    const double pulse = reduceMotion_ ? 1.0 : (0.5 - 0.5 * std::cos(2 * M_PI * std::fmod(t, 1.6) / 1.6)) * 0.7 + 0.3;
    const QString label = QString::fromStdString(fmt::format("{:.1f}s", t));
    QFont badgeFont = systemFont(11, QFont::Medium);
    badgeFont.setStyleHint(QFont::Monospace);
    const QFontMetricsF fm(badgeFont);
    const double w = fm.horizontalAdvance(label);
    const QPointF base(card.right() - 12 - w, card.bottom() - 8 - fm.descent());
    const QColor secondary = dark_ ? rgb(1, 1, 1, 0.6) : rgb(0, 0, 0, 0.5);
    p.save();
    p.setOpacity(p.opacity() * pulse);
    capsule::drawSparkles(p, QRectF(base.x() - 14, base.y() - 10, 10, 10), secondary);
    p.restore();
    p.setFont(badgeFont);
    p.setPen(secondary);
    p.drawText(base, label);
  }
}

void CapsuleContentView::paintErrorCard(QPainter& p, const QRectF& card) {
  const auto palette = capsule::alertPalette(dark_);
  const QPainterPath shape = capsule::roundedRect(card, 22);
  capsule::drawShadow(p, shape, palette.shadow, 14, QPointF(0, 3));
  capsule::drawGlass(
      p, shape, {22, 1.4, 0.28, 0.22}, dark_,
      [&] {
        p.setOpacity(p.opacity() * (reduceMotion_ ? 0.64 : palette.auroraOpacity));
        capsule::drawAurora(p, QRectF(card.left(), card.center().y() - 30, card.width(), 60),
                            auroraClock_.elapsed() / 1000.0, 0, reduceMotion_, capsule::AuroraVariant::warning);
        p.setOpacity(1);
        p.fillPath(shape, palette.fill);
      },
      0.35);
  p.setPen(QPen(palette.border, 1.1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(capsule::roundedRect(card.adjusted(0.55, 0.55, -0.55, -0.55), 21.5));

  // The status line: the red triangle, then the message on one line, cut at the end.
  const UserFacingError* error = state_.panelState().errorValue();
  const QString message = error ? q(error->message) : QString();
  const QFont font = systemFont(12, QFont::Medium);
  const QFontMetricsF fm(font);
  const double available = card.width() - 24 - 17;
  const QString shown = fm.elidedText(message, Qt::ElideRight, available);
  const double lineWidth = 12 + 5 + fm.horizontalAdvance(shown);
  const double x = card.center().x() - lineWidth / 2;
  const double baseline = card.center().y() + (fm.ascent() - fm.descent()) / 2;
  capsule::drawWarningTriangle(p, QRectF(x, card.center().y() - 6, 13, 12), rgb(0.88, 0.1, 0.07));
  p.setFont(font);
  p.setPen(palette.foreground);
  p.drawText(QPointF(x + 17, baseline), shown);
}

void CapsuleContentView::paintActionBar(QPainter& p) {
  const bool error = state_.panelState().kind() == K::error;
  const double visibility = error ? 1.0 : barVisibility_;
  if (visibility <= 0.001) return;
  p.save();
  p.setOpacity(visibility);
  // Grows from 92 % into place, anchored at its top centre.
  const double scale = 0.92 + 0.08 * visibility;
  const QPointF anchor(layout_.actionButtons.center().x(), layout_.actionButtons.top());
  p.translate(anchor);
  p.scale(scale, scale);
  p.translate(-anchor);
  paintButton(p, layout_.cancelButton, true);
  if (layout_.confirmButton) paintButton(p, *layout_.confirmButton, false);
  p.restore();
}

void CapsuleContentView::paintButton(QPainter& p, const QRectF& rect, bool isCancel) {
  const bool hovered = hovered_ == (isCancel ? Button::cancel : Button::confirm);
  const bool pressed = pressed_ == (isCancel ? Button::cancel : Button::confirm) && hovered;
  const QColor tint = isCancel ? rgb(0.93, 0.08, 0.05) : rgb(0.08, 0.88, 0.18);
  p.save();
  const double scale = (hovered ? 1.04 : 1.0) * (pressed && !reduceMotion_ ? 0.9 : 1.0);
  p.translate(rect.center());
  p.scale(scale, scale);
  p.translate(-rect.center());
  const QPainterPath shape = capsule::roundedRect(rect, rect.height() / 2);
  capsule::drawShadow(p, shape, rgb(0, 0, 0, dark_ ? 0.28 : 0.14), 5, QPointF(0, 1));
  p.fillPath(shape, dark_ ? rgb(1, 1, 1, 0.08) : rgb(1, 1, 1, 0.12));
  capsule::drawGlass(p, shape, {22, 1, 0.22, 0}, dark_);
  if (hovered) {
    QColor fill = tint;
    fill.setAlphaF(dark_ ? 0.65f : 0.70f);
    p.fillPath(shape, fill);
    QColor edge = tint;
    edge.setAlphaF(dark_ ? 0.90f : 0.88f);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
  }
  const QColor icon = hovered ? QColor(Qt::white) : (dark_ ? rgb(1, 1, 1, 0.78) : rgb(0, 0, 0, 0.78));
  if (isCancel) {
    capsule::drawCross(p, QRectF(rect.center().x() - 3.6, rect.center().y() - 3.6, 7.2, 7.2), icon, 1.9);
  } else {
    capsule::drawCheck(p, QRectF(rect.center().x() - 5, rect.center().y() - 3.8, 10, 7.6), icon, 2.0);
  }
  p.restore();
}

// MARK: - Buttons

CapsuleContentView::Button CapsuleContentView::buttonAt(QPointF corePoint) const {
  const K kind = state_.panelState().kind();
  if (kind == K::idle) return Button::none;
  if (!state_.isPanelHovered() && kind != K::error) return Button::none;
  if (layout_.cancelButton.contains(corePoint)) return Button::cancel;
  if (layout_.confirmButton && layout_.confirmButton->contains(corePoint)) return Button::confirm;
  return Button::none;
}

void CapsuleContentView::mouseMoveEvent(QMouseEvent* event) {
  const Button over = buttonAt(toCore(event->position()));
  if (over != hovered_) {
    hovered_ = over;
    setCursor(over == Button::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
  }
  event->ignore();  // the panel follows the pointer too (hover, dragging)
}

void CapsuleContentView::mousePressEvent(QMouseEvent* event) {
  const Button at = buttonAt(toCore(event->position()));
  if (at == Button::none || event->button() != Qt::LeftButton) {
    event->ignore();  // a press on the plate may start a drag
    return;
  }
  pressed_ = at;
  update();
  event->accept();
}

void CapsuleContentView::mouseReleaseEvent(QMouseEvent* event) {
  const Button was = pressed_;
  pressed_ = Button::none;
  update();
  if (was == Button::none) {
    event->ignore();
    return;
  }
  event->accept();
  if (buttonAt(toCore(event->position())) != was) return;
  if (was == Button::cancel) {
    state_.cancelAll();
  } else {
    state_.confirmTranscription(trimmed(state_.currentText()));
  }
}

void CapsuleContentView::leaveEvent(QEvent* event) {
  hovered_ = Button::none;
  pressed_ = Button::none;
  unsetCursor();
  update();
  QWidget::leaveEvent(event);
}

}  // namespace parlix
