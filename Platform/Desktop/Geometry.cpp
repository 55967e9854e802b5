// Rectangle algebra of screen geometry.
#include "Platform/Desktop/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace parlix::platform {

std::string coordinateText(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) return fmt::format("{:.1f}", value);
  return fmt::format("{}", value);
}

std::string Point::description() const { return "(" + coordinateText(x) + ", " + coordinateText(y) + ")"; }

Rect Rect::null() {
  const double inf = std::numeric_limits<double>::infinity();
  return {inf, inf, 0, 0};
}

bool Rect::isNull() const { return std::isinf(x) || std::isinf(y); }

bool Rect::isEmpty() const { return isNull() || width == 0 || height == 0 || std::isnan(width) || std::isnan(height); }

bool Rect::isFinite() const {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
}

Rect Rect::standardized() const {
  if (isNull()) return *this;
  Rect r = *this;
  if (r.width < 0) {
    r.x += r.width;
    r.width = -r.width;
  }
  if (r.height < 0) {
    r.y += r.height;
    r.height = -r.height;
  }
  return r;
}

double Rect::minX() const { return standardized().x; }
double Rect::maxX() const {
  const Rect r = standardized();
  return r.x + r.width;
}
double Rect::midX() const {
  const Rect r = standardized();
  return r.x + r.width / 2;
}
double Rect::minY() const { return standardized().y; }
double Rect::maxY() const {
  const Rect r = standardized();
  return r.y + r.height;
}
double Rect::midY() const {
  const Rect r = standardized();
  return r.y + r.height / 2;
}

Rect Rect::intersection(const Rect& other) const {
  if (isNull() || other.isNull()) return null();
  const Rect a = standardized();
  const Rect b = other.standardized();
  const double left = std::max(a.minX(), b.minX());
  const double right = std::min(a.maxX(), b.maxX());
  const double top = std::max(a.minY(), b.minY());
  const double bottom = std::min(a.maxY(), b.maxY());
  if (left > right || top > bottom) return null();
  // Rectangles that only touch give a null intersection unless one of them has no area.
  if ((left == right || top == bottom) && !(a.isEmpty() || b.isEmpty())) return null();
  return {left, top, right - left, bottom - top};
}

bool Rect::intersects(const Rect& other) const { return !intersection(other).isNull(); }

Rect Rect::unionWith(const Rect& other) const {
  if (isNull()) return other.standardized();
  if (other.isNull()) return standardized();
  const double left = std::min(minX(), other.minX());
  const double top = std::min(minY(), other.minY());
  const double right = std::max(maxX(), other.maxX());
  const double bottom = std::max(maxY(), other.maxY());
  return {left, top, right - left, bottom - top};
}

bool Rect::contains(Point point) const {
  if (isNull()) return false;
  return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
}

bool Rect::contains(const Rect& other) const {
  if (isNull() || other.isNull()) return false;
  return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isNull()) return *this;
  Rect r = standardized();
  r.x += dx;
  r.y += dy;
  r.width -= 2 * dx;
  r.height -= 2 * dy;
  if (r.width < 0 || r.height < 0) return null();
  return r;
}

std::string Rect::description() const {
  if (isNull()) return "null";
  return "(" + coordinateText(x) + ", " + coordinateText(y) + ", " + coordinateText(width) + ", " + coordinateText(height) + ")";
}

}  // namespace parlix::platform
