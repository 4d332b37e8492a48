/*
 * Positions a Gtk::Window and sets window-manager hints on X11, reading and writing X properties
 * where GDK has no call. The map signal runs mapped(), which chooses a pending move, a centring or
 * the last frame's origin. An "xevent" handler installed by watchMoves catches the window's
 * MapNotify and calls place() once the manager has mapped it. Its ConfigureNotify updates
 * lastFrame_ and fires onMove_ for pure moves. frame() turns the X window into the outer frame
 * using _NET_FRAME_EXTENTS and _GTK_FRAME_EXTENTS, divided by the scale. Without X11, most calls
 * do nothing or fall back to sizes alone.
 */
#include "platform/gui/WindowHints.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>

namespace mrf {

namespace {

GdkSurface* surfaceOf(Gtk::Window& window) {
  // A destroyed window's wrapper outlives its GTK object.
  if (!window.gobj()) return nullptr;
  auto surface = window.get_surface();
  return surface ? surface->gobj() : nullptr;
}

bool isX11(GdkSurface* surface) { return surface && GDK_IS_X11_SURFACE(surface); }

// The X side of a window's surface, for what GDK has no call for.
struct X11Surface {
  GdkDisplay* display;
  Display* dpy;
  ::Window xid;
  // At least 1, so divisions by scale are safe.
  double scale;
};

std::optional<X11Surface> x11Of(Gtk::Window& window) {
  GdkSurface* surface = surfaceOf(window);
  if (!isX11(surface)) return std::nullopt;
  GdkDisplay* display = gdk_surface_get_display(surface);
  return X11Surface{display, gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                    static_cast<double>(std::max(1, gdk_surface_get_scale_factor(surface)))};
}

Atom atom(GdkDisplay* display, const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); }

// The first `most` 32-bit values of a window property of `type`; empty when
// absent or of another type.
std::vector<long> longs(Display* dpy, ::Window xid, Atom property, Atom type, long most) {
  std::vector<long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // most counts 32-bit items. Xlib hands format-32 data back as longs, hence the long array below.
  // A type mismatch or a wrong format leaves out empty.
  if (XGetWindowProperty(dpy, xid, property, 0, most, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (actual == type && format == 32) {
      const auto* values = reinterpret_cast<const long*>(data);
      out.assign(values, values + count);
    }
    XFree(data);
  }
  return out;
}

// A CARDINAL[4] property (left, right, top, bottom), zero when absent.
std::array<long, 4> cardinal4(Display* dpy, ::Window xid, Atom property) {
  std::array<long, 4> out{0, 0, 0, 0};
  const auto values = longs(dpy, xid, property, XA_CARDINAL, 4);
  // A partial list is ignored and stays all zeros.
  if (values.size() == 4) std::copy(values.begin(), values.end(), out.begin());
  return out;
}

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr long mwmHintsFunctions = 1L << 0;
// Bit values in the functions field: move is 4, close is 32.
constexpr long mwmFunctionMove = 1L << 2;
constexpr long mwmFunctionClose = 1L << 5;

std::array<long, 5> motifHints(Display* dpy, ::Window xid, Atom property) {
  std::array<long, 5> out{0, 0, 0, 0, 0};
  // _MOTIF_WM_HINTS uses its own atom as its type. A shorter list is padded with zeros.
  const auto values = longs(dpy, xid, property, property, 5);
  std::copy(values.begin(), values.begin() + std::min<std::size_t>(values.size(), 5), out.begin());
  return out;
}

}  // namespace

// A window already mapped at construction gets no map signal, so watching starts here.
WindowHints::WindowHints(Gtk::Window& window) : window_(window) {
  mapConnection_ = window_.signal_map().connect([this] { mapped(); });
  // The X events stop with the surface they are about.
  unrealizeConnection_ = window_.signal_unrealize().connect([this] { unwatchMoves(); });
  if (window_.get_mapped()) watchMoves();
}

WindowHints::~WindowHints() {
  mapConnection_.disconnect();
  realizeConnection_.disconnect();
  unrealizeConnection_.disconnect();
  unwatchMoves();
}

// True only on X11, where move() can act.
bool WindowHints::positionable() const {
  if (!window_.gobj()) return false;
  auto display = window_.get_display();
  return display && GDK_IS_X11_DISPLAY(display->gobj());
}

std::optional<Rect> WindowHints::frame() const {
  if (!window_.gobj()) return std::nullopt;
  // A minimised window sits nowhere on the screen; its frame is the one it
  // comes back with.
  GdkSurface* surface = surfaceOf(window_);
  const bool minimised = surface && GDK_IS_TOPLEVEL(surface) &&
                         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  const bool onScreen = surface && window_.get_mapped() && !minimised;
  // A hidden or minimised window that was shown before reports the frame last seen on screen.
  if (!onScreen && shown_ && lastFrame_) return lastFrame_;
  if (!surface || !window_.get_mapped()) return std::nullopt;
  const auto x11 = x11Of(window_);
  // Without X11, only the size is known, so the origin is reported as 0,0.
  if (!x11) return Rect{0, 0, static_cast<double>(window_.get_width()), static_cast<double>(window_.get_height())};
  const auto& [display, dpy, xid, scale] = *x11;
  int rx = 0;
  int ry = 0;
  ::Window child = None;
  if (!XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy, xid, &attributes)) return std::nullopt;
  // Client-side decorations draw a shadow inside the X window; the window
  // manager's own decorations sit outside it.
  auto shadow = cardinal4(dpy, xid, atom(display, "_GTK_FRAME_EXTENTS"));
  auto decor = cardinal4(dpy, xid, atom(display, "_NET_FRAME_EXTENTS"));
  // For example, with rx = 100, a shadow of 20 on each side and no WM decor, width 840: left = 120
  // and width = 800. A scale of 2 halves both.
  const double left = rx + shadow[0] - decor[0];
  const double top = ry + shadow[2] - decor[2];
  const double width = attributes.width - shadow[0] - shadow[1] + decor[0] + decor[1];
  const double height = attributes.height - shadow[2] - shadow[3] + decor[2] + decor[3];
  return Rect{left / scale, top / scale, width / scale, height / scale};
}

// Where the window goes once the window manager has mapped it (a move of an
// unmanaged window would give way to the manager's own placement): a move
// asked for before, else the centred first showing, else where the previous
// showing was left, noted now before the manager's placement replaces it.
void WindowHints::mapped() {
  // A move asked for while unmapped wins over centring.
  if (pendingMove_) {
    placeAt_ = pendingMove_;
    pendingMove_.reset();
  } else if (centres_ && positionable()) {
    if (!shown_) {
      centrePending_ = true;
    } else if (lastFrame_) {
      placeAt_ = std::make_pair(lastFrame_->x, lastFrame_->y);
    }
  }
  applyKeepAbove();
  watchMoves();
  shown_ = true;
}

// Runs from the MapNotify handler; both placeAt_ and centrePending_ are one-shot.
void WindowHints::place() {
  if (placeAt_) {
    const auto [x, y] = *placeAt_;
    placeAt_.reset();
    move(x, y);
    return;
  }
  if (!centrePending_) return;
  centrePending_ = false;
  int width = 0;
  int height = 0;
  window_.get_default_size(width, height);
  // The target is the default window size plus the manager's decorations, in frame units.
  const Size size = frameSize(Size{static_cast<double>(width), static_cast<double>(height)});
  std::optional<Rect> over = centreOver_ ? centreOver_() : std::nullopt;
  // Falls back to the current frame resized to the target size with its top-left kept, or to a
  // rectangle at the origin when there is no frame.
  if (!over) over = frame().value_or(Rect{}).resizedKeepingTopLeft(size);
  const Rect target = centredOnScreen(size, *over, workAreas());
  move(target.x, target.y);
}

void WindowHints::centreOnFirstShow(std::function<std::optional<Rect>()> over) {
  centres_ = true;
  centreOver_ = std::move(over);
}

void WindowHints::move(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // While unmapped, the move is kept for mapped() only on X11; elsewhere it is dropped.
  if (!window_.gobj() || !window_.get_mapped()) {
    if (positionable()) pendingMove_ = std::make_pair(x, y);
    return;
  }
  const auto x11 = x11Of(window_);
  if (!x11) return;
  const auto& [display, dpy, xid, scale] = *x11;
  auto shadow = cardinal4(dpy, xid, atom(display, "_GTK_FRAME_EXTENTS"));
  // With north-west gravity the window manager puts its frame's corner where
  // the client asks; a decorated window has no shadow and vice versa.
  const long px = std::lround(x * scale) - shadow[0];
  // For example, x = 100 at scale 2 with a 40-pixel left shadow gives px = 160. The shadow is read
  // in device pixels.
  const long py = std::lround(y * scale) - shadow[2];
  XMoveWindow(dpy, xid, static_cast<int>(px), static_cast<int>(py));
  XFlush(dpy);
}

void WindowHints::setKeepAbove(bool above) {
  above_ = above;
  applyKeepAbove();
}

// Sends a _NET_WM_STATE request to the root window; it does nothing without X11. mapped() calls it
// again on each showing.
void WindowHints::applyKeepAbove() {
  const auto x11 = x11Of(window_);
  if (!x11) return;
  const auto& [display, dpy, xid, scale] = *x11;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = atom(display, "_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = above_ ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  event.xclient.data.l[1] = static_cast<long>(atom(display, "_NET_WM_STATE_ABOVE"));
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = 1;  // a normal application asks
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(dpy);
}

void WindowHints::setCloseOnly() {
  // Repeat calls do nothing, so the realize handler is connected only once.
  if (closeOnly_) return;
  closeOnly_ = true;
  // Before the window manager manages the window, so it never shows the buttons.
  realizeConnection_ = window_.signal_realize().connect([this] { applyCloseOnly(); });
  applyCloseOnly();
}

void WindowHints::applyCloseOnly() {
  const auto x11 = x11Of(window_);
  if (!x11) return;
  const auto& [display, dpy, xid, scale] = *x11;
  const Atom property = atom(display, "_MOTIF_WM_HINTS");
  // GTK keeps its decorations field here; only the functions change.
  std::array<long, 5> hints = motifHints(dpy, xid, property);
  hints[0] |= mwmHintsFunctions;
  hints[1] = mwmFunctionMove | mwmFunctionClose;
  XChangeProperty(dpy, xid, property, property, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints.data()),
                  static_cast<int>(hints.size()));
  XFlush(dpy);
}

bool WindowHints::closeOnlyApplied() const {
  const auto x11 = x11Of(window_);
  // Without X11, this reports the request rather than the property.
  if (!x11) return closeOnly_;
  const auto hints = motifHints(x11->dpy, x11->xid, atom(x11->display, "_MOTIF_WM_HINTS"));
  return (hints[0] & mwmHintsFunctions) && hints[1] == (mwmFunctionMove | mwmFunctionClose);
}

bool WindowHints::keepAboveApplied() const {
  const auto x11 = x11Of(window_);
  if (!x11) return above_;
  const auto& [display, dpy, xid, scale] = *x11;
  const auto wanted = static_cast<long>(atom(display, "_NET_WM_STATE_ABOVE"));
  // Reads up to 64 state atoms from the window.
  const auto states = longs(dpy, xid, atom(display, "_NET_WM_STATE"), XA_ATOM, 64);
  return std::find(states.begin(), states.end(), wanted) != states.end();
}

FrameInsets WindowHints::frameExtents() const {
  const auto x11 = x11Of(window_);
  if (!x11) return {};
  const auto& [display, dpy, xid, scale] = *x11;
  auto e = cardinal4(dpy, xid, atom(display, "_NET_FRAME_EXTENTS"));
  // Insets in logical units, for example 30 device pixels at scale 2 gives 15.
  return FrameInsets{e[0] / scale, e[1] / scale, e[2] / scale, e[3] / scale};
}

Size WindowHints::frameSize(const Size& windowSize) const {
  const FrameInsets decor = frameExtents();
  return Size{windowSize.width + decor.left + decor.right, windowSize.height + decor.top + decor.bottom};
}

Size WindowHints::windowSize(const Rect& frame) const {
  const FrameInsets decor = frameExtents();
  // Rounded. For example, a frame of 808x634 with insets 4, 4, 30, 4 gives 800x600.
  return Size{std::round(frame.width - decor.left - decor.right), std::round(frame.height - decor.top - decor.bottom)};
}

void WindowHints::setFrame(const Rect& frame) {
  const Size size = windowSize(frame);
  // Sets the window size first; move() then places the frame's corner.
  window_.set_default_size(static_cast<int>(size.width), static_cast<int>(size.height));
  move(frame.x, frame.y);
}

std::vector<Rect> WindowHints::workAreas() const {
  std::vector<Rect> areas;
  if (!window_.gobj()) return areas;
  auto display = window_.get_display();
  if (!display) return areas;
  GListModel* monitors = gdk_display_get_monitors(display->gobj());
  // X11 work areas leave out panels; elsewhere the whole monitor geometry is used.
  const bool x11 = GDK_IS_X11_DISPLAY(display->gobj());
  for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
    // g_list_model_get_item returns a new reference, released below.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    GdkRectangle area{};
    if (x11) {
      gdk_x11_monitor_get_workarea(monitor, &area);
    } else {
      gdk_monitor_get_geometry(monitor, &area);
    }
    areas.push_back(Rect{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                         static_cast<double>(area.height)});
    g_object_unref(monitor);
  }
  return areas;
}

void WindowHints::watchMoves() {
  const auto x11 = x11Of(window_);
  // The handler id guards against a second connection.
  if (!x11 || xeventHandler_) return;
  xeventDisplay_ = x11->display;
  // A baseline, so the first ConfigureNotify has a frame to compare with.
  lastFrame_ = frame();
  using Handler = gboolean (*)(GdkX11Display*, gpointer, gpointer);
  // Captureless, so it converts to a plain function pointer for G_CALLBACK.
  Handler handler = [](GdkX11Display*, gpointer xevent, gpointer self) -> gboolean {
    auto* hints = static_cast<WindowHints*>(self);
    const auto* event = static_cast<const XEvent*>(xevent);
    // Every path returns FALSE so GDK still handles the event itself.
    if (event->type != ConfigureNotify && event->type != MapNotify) return FALSE;
    const auto own = x11Of(hints->window_);
    const ::Window about = event->type == MapNotify ? event->xmap.window : event->xconfigure.window;
    if (!own || about != own->xid) return FALSE;
    if (event->type == MapNotify) {
      hints->place();
      return FALSE;
    }
    auto now = hints->frame();
    if (!now) return FALSE;
    // Only an origin change at an unchanged size counts as a move. Dragging the left edge changes
    // both x and width, so it does not.
    const bool moved = hints->lastFrame_ && (now->x != hints->lastFrame_->x || now->y != hints->lastFrame_->y) &&
                       now->width == hints->lastFrame_->width && now->height == hints->lastFrame_->height;
    hints->lastFrame_ = now;
    if (moved && hints->onMove_) hints->onMove_();
    return FALSE;
  };
  xeventHandler_ = g_signal_connect(xeventDisplay_, "xevent", G_CALLBACK(handler), this);
}

void WindowHints::unwatchMoves() {
  if (xeventHandler_ && xeventDisplay_) g_signal_handler_disconnect(xeventDisplay_, xeventHandler_);
  // Both are cleared so watchMoves can reconnect for the next surface.
  xeventHandler_ = 0;
  xeventDisplay_ = nullptr;
}

}  // namespace mrf
