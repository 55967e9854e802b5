// Points, sizes and rectangles of screen geometry, with the rectangle algebra that window
// placement needs (standardising, intersection, union, containment).
#pragma once

#include <string>

namespace parlix::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
  // "(x, y)" with one decimal at least, e.g. "(10.0, 20.5)".
  std::string description() const;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle by origin and size; a negative width or height is allowed and read as
// extending the other way (standardized() turns it round). The null rectangle, what a
// failed intersection gives, has an infinite origin. A value; any thread.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static Rect null();
  static Rect of(Point origin, Size size) { return {origin.x, origin.y, size.width, size.height}; }

  bool isNull() const;
  // Null, or no area.
  bool isEmpty() const;
  // Every coordinate and extent is a finite number (the null rectangle is not).
  bool isFinite() const;
  Rect standardized() const;

  double minX() const;
  double maxX() const;
  double midX() const;
  double minY() const;
  double maxY() const;
  double midY() const;
  Point origin() const { return {x, y}; }
  Point center() const { return {midX(), midY()}; }

  // Null when the two do not overlap; touching edges do not count as overlap.
  Rect intersection(const Rect& other) const;
  bool intersects(const Rect& other) const;
  // The smallest rectangle holding both; a null side is ignored.
  Rect unionWith(const Rect& other) const;
  // Points on the minimum edges are inside, points on the maximum edges are not.
  bool contains(Point point) const;
  bool contains(const Rect& other) const;
  // Shrunk by dx and dy on every side (grown when negative); null when nothing is left.
  Rect insetBy(double dx, double dy) const;
  Rect grownBy(double d) const { return insetBy(-d, -d); }

  bool operator==(const Rect&) const = default;
  // "(x, y, width, height)" with one decimal at least; "null" for the null rectangle.
  std::string description() const;
};

// One monitor: its frame and the part of it that windows may use (without panels and
// docks), in the coordinates of whoever made it. Monitors are told apart by name.
struct Screen {
  std::string name;
  Rect frame;
  Rect visibleFrame;
  bool operator==(const Screen& other) const { return name == other.name; }
};

// Decimal text of a coordinate: one decimal at least, otherwise the shortest exact form.
std::string coordinateText(double value);

}  // namespace parlix::platform
