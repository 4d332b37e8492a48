/*
 * Asks the X server for the pointer's root-window coordinates. Returns nullopt for a null or
 * non-X11 display, or when XQueryPointer reports the pointer on another screen.
 */
#include "platform/gui/ScreenPointer.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace mrf {

std::optional<ScreenPoint> screenPointer(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &x, &y, &mask))
    return std::nullopt;
  return ScreenPoint{rootX, rootY};
}

}  // namespace mrf
