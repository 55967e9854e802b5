// Drawing of the recorder capsule's pieces with QPainter: glass plates with their
// shadow, the breathing aurora, the alert palette and the small symbols.
#pragma once

#include <QColor>

#include <functional>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace parlix::capsule {

enum class AuroraVariant { normal, warning };

// The capsule's colours for the light or the dark appearance.
struct AlertPalette {
  QColor foreground, icon, fill, border, shadow;
  double auroraOpacity = 0;
};
AlertPalette alertPalette(bool dark);

struct GlassStyle {
  double cornerRadius = 22;
  double thickness = 1;
  double specularOpacity = 0.22;
  double shadowOpacity = 0.22;
};

// The two discs' sideways displacement from the centre for an elapsed time and a
// loudness (clamped to 0…1; a negative or undefined time counts as 0).
struct AuroraOffsets {
  QPointF white, tinted;
};
AuroraOffsets auroraOffsets(double elapsedSeconds, double audioLevel);

// A soft shadow of `shape`, blurred by `radius` and moved by `offset`.
void drawShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset);
// The translucent glass treatment of `shape`: the body (scaled by `bodyOpacity`), then
// whatever `between` draws inside the glass (an aurora), then the specular edge and the
// outline over it.
void drawGlass(QPainter& painter, const QPainterPath& shape, const GlassStyle& style, bool dark,
               const std::function<void()>& between = {}, double bodyOpacity = 1);
// The aurora centred in `bounds` (which the caller clips); still draws the pose at t = 0.
void drawAurora(QPainter& painter, const QRectF& bounds, double elapsedSeconds, double audioLevel, bool still,
                AuroraVariant variant);

QPainterPath roundedRect(const QRectF& rect, double radius);
// Symbols drawn as strokes inside `box`.
void drawCross(QPainter& painter, const QRectF& box, const QColor& color, double width);
void drawCheck(QPainter& painter, const QRectF& box, const QColor& color, double width);
void drawWarningTriangle(QPainter& painter, const QRectF& box, const QColor& color);
void drawSparkles(QPainter& painter, const QRectF& box, const QColor& color);
void drawMicrophone(QPainter& painter, const QRectF& box, const QColor& color);

}  // namespace parlix::capsule
