// Small line icons drawn with QPainter for the model card (no icon theme is assumed to
// exist on the desktop).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace parlix::symbols {

enum class Symbol {
  waveformCircleFill,
  arrowDownCircle,
  exclamationCircleFill,
  arrowClockwise,
  checkmarkCircleFill,
  circle,
  exclamationTriangleFill,
  internalDrive,
  folder,
  xmarkCircle,
  trash,
};

// The symbol in `color`, `size` pixels square, at the screen's device pixel ratio.
QPixmap pixmap(Symbol symbol, const QColor& color, int size);
QIcon icon(Symbol symbol, const QColor& color, int size = 16);

}  // namespace parlix::symbols
