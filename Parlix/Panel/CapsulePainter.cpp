// QPainter drawing of the capsule's glass, shadows, aurora and symbols.
#include "Parlix/Panel/CapsulePainter.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace parlix::capsule {

namespace {

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// Three box blurs in a row come close to a gaussian; on the alpha channel of a
// premultiplied image, which is all a shadow has.
void boxBlurAlpha(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width(), h = image.height();
  std::vector<int> line(std::max(w, h));
  const auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, m = horizontal ? h : w;
    for (int j = 0; j < m; ++j) {
      auto at = [&](int i) -> uchar& {
        uchar* row = image.scanLine(horizontal ? j : i);
        return row[(horizontal ? i : j) * 4 + 3];
      };
      for (int i = 0; i < n; ++i) line[i] = at(i);
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, n - 1)];
      for (int i = 0; i < n; ++i) {
        at(i) = uchar(sum / (2 * radius + 1));
        sum += line[std::min(i + radius + 1, n - 1)] - line[std::max(i - radius, 0)];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

}  // namespace

AlertPalette alertPalette(bool dark) {
  if (dark) {
    return {rgb(1, 1, 1), rgb(1.0, 0.34, 0.28), rgb(0, 0, 0, 0.38), rgb(1.0, 0.22, 0.18, 0.72), rgb(1.0, 0.18, 0.12, 0.38),
            0.88};
  }
  return {rgb(0.18, 0.03, 0.02), rgb(0.78, 0.08, 0.06), rgb(1, 1, 1, 0.82), rgb(0.86, 0.08, 0.06, 0.78),
          rgb(1.0, 0.18, 0.12, 0.26), 0.7};
}

AuroraOffsets auroraOffsets(double t, double a) {
  const double level = std::isnan(a) ? 0.0 : std::clamp(a, 0.0, 1.0);
  const double time = std::isnan(t) || t < 0 ? 0.0 : t;
  return {QPointF(12 * level + 36 * std::sin(0.45 * time), 0), QPointF(-32 * std::cos(0.38 * time) - 12 * level, 0)};
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

void drawShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset) {
  if (color.alpha() == 0 || radius <= 0) return;
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QRectF bounds = shape.boundingRect().adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius);
  QImage image((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    p.translate(-bounds.topLeft());
    p.fillPath(shape, Qt::black);
  }
  boxBlurAlpha(image, std::max(1, int(std::lround(radius * dpr / 2))));
  // Tint: keep the blurred alpha, take the colour.
  QPainter tint(&image);
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(image.rect(), color);
  tint.end();
  painter.save();
  painter.drawImage(QRectF(bounds.topLeft() + offset, bounds.size()), image);
  painter.restore();
}

void drawGlass(QPainter& painter, const QPainterPath& shape, const GlassStyle& style, bool dark,
               const std::function<void()>& between, double bodyOpacity) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = shape.boundingRect();
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  if (dark) {
    body.setColorAt(0, rgb(0.17, 0.17, 0.20, 0.86 * bodyOpacity));
    body.setColorAt(1, rgb(0.10, 0.10, 0.13, 0.90 * bodyOpacity));
  } else {
    body.setColorAt(0, rgb(1, 1, 1, 0.88 * bodyOpacity));
    body.setColorAt(1, rgb(0.95, 0.95, 0.97, 0.92 * bodyOpacity));
  }
  painter.fillPath(shape, body);
  if (between) {
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    between();
    painter.restore();
  }
  // The specular edge: light caught along the top of the glass.
  QLinearGradient specular(r.topLeft(), QPointF(r.left(), r.top() + std::min(r.height(), 28.0)));
  specular.setColorAt(0, rgb(1, 1, 1, style.specularOpacity * (dark ? 0.9 : 1.6)));
  specular.setColorAt(1, rgb(1, 1, 1, 0));
  painter.fillPath(shape, specular);
  QPen outline(dark ? rgb(1, 1, 1, 0.13) : rgb(0, 0, 0, 0.09), style.thickness);
  painter.setPen(outline);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
  painter.restore();
}

void drawAurora(QPainter& painter, const QRectF& bounds, double elapsed, double audioLevel, bool still,
                AuroraVariant variant) {
  const AuroraOffsets offsets = auroraOffsets(still ? 0 : elapsed, audioLevel);
  const bool warning = variant == AuroraVariant::warning;
  const QColor tint = warning ? rgb(1.0, 0.12, 0.08) : rgb(0.15, 0.75, 1.0);
  const double whiteStrength = warning ? 0.42 : 0.55;
  const double tintStrength = warning ? (still ? 0.72 : 0.68) : (still ? 0.52 : 0.55);
  // A 120-point disc under a 55-point blur: a soft blob that fades out about 115
  // points from its centre.
  const auto disc = [&](QPointF offset, QColor color, double strength) {
    const QPointF c = bounds.center() + offset;
    QRadialGradient g(c, 118);
    QColor k = color;
    const auto at = [&](double stop, double a) {
      k.setAlphaF(float(strength * a));
      g.setColorAt(stop, k);
    };
    at(0.0, 1.0);
    at(0.30, 0.92);
    at(0.52, 0.62);
    at(0.74, 0.26);
    at(1.0, 0.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(c, 118, 118);
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  disc(offsets.white, Qt::white, whiteStrength);
  disc(offsets.tinted, tint, tintStrength);
  painter.restore();
}

void drawCross(QPainter& painter, const QRectF& box, const QColor& color, double width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(box.topLeft(), box.bottomRight());
  painter.drawLine(box.topRight(), box.bottomLeft());
  painter.restore();
}

void drawCheck(QPainter& painter, const QRectF& box, const QColor& color, double width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(box.left(), box.top() + box.height() * 0.55);
  path.lineTo(box.left() + box.width() * 0.38, box.bottom());
  path.lineTo(box.right(), box.top());
  painter.drawPath(path);
  painter.restore();
}

void drawWarningTriangle(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath triangle;
  triangle.moveTo(box.center().x(), box.top());
  triangle.lineTo(box.right(), box.bottom());
  triangle.lineTo(box.left(), box.bottom());
  triangle.closeSubpath();
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(color);
  painter.drawPath(triangle);
  // The exclamation mark cut out of the filled triangle.
  const double x = box.center().x();
  painter.setPen(QPen(Qt::white, box.width() * 0.12, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(x, box.top() + box.height() * 0.36), QPointF(x, box.top() + box.height() * 0.66));
  painter.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
  painter.restore();
}

void drawSparkles(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const auto star = [&](QPointF c, double r) {
    QPainterPath p;
    p.moveTo(c.x(), c.y() - r);
    p.quadTo(c, QPointF(c.x() + r, c.y()));
    p.quadTo(c, QPointF(c.x(), c.y() + r));
    p.quadTo(c, QPointF(c.x() - r, c.y()));
    p.quadTo(c, QPointF(c.x(), c.y() - r));
    painter.fillPath(p, color);
  };
  star(QPointF(box.left() + box.width() * 0.42, box.top() + box.height() * 0.58), box.width() * 0.42);
  star(QPointF(box.left() + box.width() * 0.82, box.top() + box.height() * 0.2), box.width() * 0.2);
  painter.restore();
}

void drawMicrophone(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = box.width();
  const QRectF capsule(box.center().x() - w * 0.2, box.top(), w * 0.4, box.height() * 0.62);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(capsule, w * 0.2, w * 0.2);
  painter.setPen(QPen(color, std::max(1.4, w * 0.09), Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  const QRectF arc(box.left() + w * 0.12, box.top() + box.height() * 0.22, w * 0.76, box.height() * 0.56);
  painter.drawArc(arc, 180 * 16, 180 * 16);
  painter.drawLine(QPointF(box.center().x(), arc.bottom()), QPointF(box.center().x(), box.bottom()));
  painter.restore();
}

}  // namespace parlix::capsule
