#pragma once
// Plain screen geometry in points (double precision), origin plus size.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace mrf {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;

  // A rectangle with a negative width or height covers the same area as its mirror.
  Rect standardized() const {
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
  double minX() const { return std::min(x, x + width); }
  double minY() const { return std::min(y, y + height); }
  double maxX() const { return std::max(x, x + width); }
  double maxY() const { return std::max(y, y + height); }
  // Empty when it has no area (or is not a number).
  bool isEmpty() const { return !(std::fabs(width) > 0) || !(std::fabs(height) > 0); }

  // The overlap of two rectangles; an empty rectangle when they do not overlap.
  Rect intersection(const Rect& other) const {
    double left = std::max(minX(), other.minX());
    double top = std::max(minY(), other.minY());
    double right = std::min(maxX(), other.maxX());
    double bottom = std::min(maxY(), other.maxY());
    if (!(right > left) || !(bottom > top)) return Rect{};
    return Rect{left, top, right - left, bottom - top};
  }
  double area() const { return std::fabs(width * height); }
  // The same top-left corner with another size.
  Rect resizedKeepingTopLeft(const Size& size) const { return Rect{minX(), minY(), size.width, size.height}; }
};

// The usable screen area (of `areas`, standardized) that `frame` overlaps most,
// the earlier on a tie; nullopt when no area is usable.
std::optional<Rect> screenAreaFor(const Rect& frame, const std::vector<Rect>& areas);
// Keeps a frame on that area, shrunk to it where it is larger.
Rect fitToScreen(const Rect& frame, const std::vector<Rect>& areas);
// A frame of `size` centred on the area that `over` overlaps most, fitted to
// it; at the top-left corner of `over` when no area is usable.
Rect centredOnScreen(const Size& size, const Rect& over, const std::vector<Rect>& areas);

}  // namespace mrf
