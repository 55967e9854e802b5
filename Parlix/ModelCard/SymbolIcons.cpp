// The card's symbols on a 16-unit grid, scaled to the requested size.
#include "Parlix/ModelCard/SymbolIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace parlix::symbols {
namespace {

void arrowDown(QPainter& p, qreal top, qreal bottom) {
  p.drawLine(QPointF(8, top), QPointF(8, bottom));
  p.drawPolyline(QPolygonF({QPointF(5, bottom - 3), QPointF(8, bottom), QPointF(11, bottom - 3)}));
}

void exclamation(QPainter& p, const QColor& color, qreal top, qreal bottom) {
  QPen pen = p.pen();
  pen.setColor(color);
  p.setPen(pen);
  p.drawLine(QPointF(8, top), QPointF(8, bottom));
  p.setBrush(color);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(8, bottom + 2.4), 0.9, 0.9);
}

void draw(QPainter& p, Symbol symbol, const QColor& color) {
  QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF ring(1.5, 1.5, 13, 13);
  switch (symbol) {
    case Symbol::waveformCircleFill: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
      p.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap));
      const qreal heights[] = {2, 4.5, 7, 4, 2.5};
      for (int i = 0; i < 5; ++i) {
        const qreal x = 4 + i * 2;
        p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
      }
      break;
    }
    case Symbol::arrowDownCircle:
      p.drawEllipse(ring);
      arrowDown(p, 4.5, 11);
      break;
    case Symbol::exclamationCircleFill:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
      p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
      exclamation(p, Qt::white, 4, 8.6);
      break;
    case Symbol::arrowClockwise: {
      QPainterPath arc;
      arc.arcMoveTo(QRectF(2.5, 2.5, 11, 11), 80);
      arc.arcTo(QRectF(2.5, 2.5, 11, 11), 80, 290);
      p.drawPath(arc);
      p.drawPolyline(QPolygonF({QPointF(8.2, 0.8), QPointF(10.4, 3.0), QPointF(8.2, 5.2)}));
      break;
    }
    case Symbol::checkmarkCircleFill:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
      p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(4.6, 8.2), QPointF(7, 10.6), QPointF(11.4, 5.6)}));
      break;
    case Symbol::circle: p.drawEllipse(ring); break;
    case Symbol::exclamationTriangleFill: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPainterPath triangle;
      triangle.moveTo(8, 1);
      triangle.lineTo(15.5, 14.5);
      triangle.lineTo(0.5, 14.5);
      triangle.closeSubpath();
      p.drawPath(triangle);
      p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
      exclamation(p, Qt::white, 5.5, 9.5);
      break;
    }
    case Symbol::internalDrive:
      p.drawRoundedRect(QRectF(1.5, 4.5, 13, 7), 1.5, 1.5);
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(11.5, 8), 0.9, 0.9);
      break;
    case Symbol::folder: {
      QPainterPath shape;
      shape.moveTo(1.5, 3.5);
      shape.lineTo(6, 3.5);
      shape.lineTo(7.5, 5);
      shape.lineTo(14.5, 5);
      shape.lineTo(14.5, 13);
      shape.lineTo(1.5, 13);
      shape.closeSubpath();
      p.drawPath(shape);
      break;
    }
    case Symbol::xmarkCircle:
      p.drawEllipse(ring);
      p.drawLine(QPointF(5.6, 5.6), QPointF(10.4, 10.4));
      p.drawLine(QPointF(10.4, 5.6), QPointF(5.6, 10.4));
      break;
    case Symbol::trash:
      p.drawLine(QPointF(2, 4), QPointF(14, 4));
      p.drawPolyline(QPolygonF({QPointF(6, 4), QPointF(6.5, 2), QPointF(9.5, 2), QPointF(10, 4)}));
      p.drawPolyline(QPolygonF({QPointF(3.5, 4), QPointF(4.5, 14.5), QPointF(11.5, 14.5), QPointF(12.5, 4)}));
      break;
  }
}

}  // namespace

QPixmap pixmap(Symbol symbol, const QColor& color, int size) {
  const qreal ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
  QPixmap out(QSize(size, size) * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 16.0, size / 16.0);
  draw(p, symbol, color);
  return out;
}

QIcon icon(Symbol symbol, const QColor& color, int size) { return QIcon(pixmap(symbol, color, size)); }

}  // namespace parlix::symbols
