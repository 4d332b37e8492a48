/*
 * Chooses the usable screen area that a frame overlaps most, and keeps or centres frames on it.
 * fitToScreen and centredOnScreen both go through screenAreaFor, so frames are left as given when
 * no area is usable.
 */
#include "platform/Rect.h"

namespace mrf {

std::optional<Rect> screenAreaFor(const Rect& frame, const std::vector<Rect>& areas) {
  std::vector<Rect> usable;
  for (const auto& s : areas) {
    if (s.isEmpty()) continue;
    if (!std::isfinite(s.minX()) || !std::isfinite(s.minY()) || !std::isfinite(s.width) ||
        !std::isfinite(s.height)) {
      continue;
    }
    usable.push_back(s.standardized());
  }
  if (usable.empty()) return std::nullopt;

  const Rect f = frame.standardized();
  std::size_t chosen = 0;
  double chosenArea = f.intersection(usable.front()).area();
  for (std::size_t i = 1; i < usable.size(); ++i) {
    double area = f.intersection(usable[i]).area();
    // The comparison is strictly greater, so on equal overlap the earlier area wins. With no
    // overlap at all, the first usable area is kept.
    if (area > chosenArea) {
      chosen = i;
      chosenArea = area;
    }
  }
  return usable[chosen];
}

Rect fitToScreen(const Rect& frame, const std::vector<Rect>& areas) {
  const std::optional<Rect> screen = screenAreaFor(frame, areas);
  if (!screen) return frame;
  const Rect f = frame.standardized();
  const Rect& s = *screen;
  double width = std::min(f.width, s.width);
  double height = std::min(f.height, s.height);
  // Width is shrunk first, so the clamp always has room. For example, a frame at x 1800 with width
  // 400 on area 0..1920 gives min(max(1800,0),1520) = 1520.
  double x = std::min(std::max(f.minX(), s.minX()), s.maxX() - width);
  double y = std::min(std::max(f.minY(), s.minY()), s.maxY() - height);
  return Rect{x, y, width, height};
}

Rect centredOnScreen(const Size& size, const Rect& over, const std::vector<Rect>& areas) {
  const std::optional<Rect> screen = screenAreaFor(over, areas);
  if (!screen) return over.resizedKeepingTopLeft(size);
  const Rect centred{screen->minX() + (screen->width - size.width) / 2,
                     screen->minY() + (screen->height - size.height) / 2, size.width, size.height};
  return fitToScreen(centred, areas);
}

}  // namespace mrf
