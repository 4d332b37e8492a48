#pragma once
// Where the pointer is on the screen, asked of the display server. GDK tells
// a pointer's place only relative to a surface, and a surface that moves or
// maps under a still pointer gives it a new place there; the screen's
// coordinates change only when the pointer itself moves. X11 only: Wayland
// keeps the pointer's place on the screen from its clients.
#include <gdk/gdk.h>

#include <optional>

namespace mrf {

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The seat pointer's place on the screen of `display`; nullopt on Wayland or
// when the server does not answer.
std::optional<ScreenPoint> screenPointer(GdkDisplay* display);

}  // namespace mrf
