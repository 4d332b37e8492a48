/*
 * Adapts a Gtk::Window and its WindowHints to the window-mode controller's port, and turns the
 * window's own signals into controller calls. Once the window is realized, its GdkSurface's layout
 * signal feeds surfaceResized. That ignores the first size and the one size setFrame asked for, so
 * only other size changes reach windowSizeChanged. Frames and work areas come from the hints, and
 * the title bar's natural height is added to content heights. The destructor drops the
 * connections, the surface handler and the weak pointer.
 */
#include "app/gui/MainWindowFrame.h"

#include <cmath>

namespace mrf {

MainWindowFrame::MainWindowFrame(Gtk::Window& window, WindowModes& modes)
    : window_(window), modes_(modes), hints_(window) {
  hints_.setMoveHandler([this] { modes_.windowDidMove(); });
  // watchSurface runs on each realize and also now, so a window already realized before this
  // object existed is still watched.
  connections_.push_back(window_.signal_realize().connect([this] { watchSurface(); }));
  if (window_.get_realized()) watchSurface();
  // Seeded before the notify handler runs, so a window that is already full screen still reports
  // its later exit; entering full screen is never handed on.
  wasFullScreen_ = window_.is_fullscreen();
  connections_.push_back(window_.property_fullscreened().signal_changed().connect([this] {
    const bool now = window_.is_fullscreen();
    if (wasFullScreen_ && !now) modes_.windowDidExitFullScreen();
    wasFullScreen_ = now;
  }));
  // Connected before the default handler so the controller hears of the close first; returning
  // false lets the close go ahead.
  connections_.push_back(window_.signal_close_request().connect(
      [this] {
        modes_.windowWillClose();
        return false;
      },
      false));
}

MainWindowFrame::~MainWindowFrame() {
  for (auto& c : connections_) c.disconnect();
  // surface_ is a weak pointer, so it is null here once the surface has been finalized, and
  // nothing is then disconnected from a dead object.
  if (surface_ && layoutHandler_) g_signal_handler_disconnect(surface_, layoutHandler_);
  if (surface_) g_object_remove_weak_pointer(G_OBJECT(surface_), reinterpret_cast<gpointer*>(&surface_));
}

void MainWindowFrame::watchSurface() {
  auto surface = window_.get_surface();
  // A realize that keeps the same surface needs no rewiring and adds no second weak pointer.
  if (!surface || surface->gobj() == surface_) return;
  if (surface_ && layoutHandler_) g_signal_handler_disconnect(surface_, layoutHandler_);
  surface_ = surface->gobj();
  g_object_add_weak_pointer(G_OBJECT(surface_), reinterpret_cast<gpointer*>(&surface_));
  using Handler = void (*)(GdkSurface*, int, int, gpointer);
  Handler handler = [](GdkSurface*, int width, int height, gpointer self) {
    static_cast<MainWindowFrame*>(self)->surfaceResized(width, height);
  };
  layoutHandler_ = g_signal_connect(surface_, "layout", G_CALLBACK(handler), this);
}

void MainWindowFrame::surfaceResized(int width, int height) {
  const std::pair<int, int> size{width, height};
  // Repeats of one size are dropped, and the first size seen only sets a baseline. A size equal to
  // expectedSize_ is setFrame's request arriving and is consumed once. E.g. setFrame asks 800×600
  // while at 640×480: the 800×600 layout is swallowed, and a later 810×600 reaches
  // windowSizeChanged.
  if (lastSize_ == size) return;
  const bool first = !lastSize_;
  lastSize_ = size;
  if (first) return;
  if (expectedSize_ == size) {
    expectedSize_.reset();
    return;
  }
  modes_.windowSizeChanged();
}

// Before the window is on the screen: where it will open, centred on the
// first screen (a frame set now takes effect as it maps).
Rect MainWindowFrame::frame() const {
  // A frame from the hints wins; otherwise the default size is centred over the work areas.
  if (auto f = hints_.frame()) return *f;
  int width = 0;
  int height = 0;
  window_.get_default_size(width, height);
  const Size size{static_cast<double>(width), static_cast<double>(height)};
  return centredOnScreen(size, Rect{0, 0, size.width, size.height}, visibleScreens());
}

double MainWindowFrame::titleBarHeight() const {
  const Gtk::Widget* bar = window_.get_titlebar();
  if (!bar || !bar->get_visible()) return 0;
  int minimum = 0;
  int natural = 0;
  int minBaseline = 0;
  int natBaseline = 0;
  // A for-size of -1 measures the height at no particular width; the natural height is used, not
  // the minimum.
  bar->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minBaseline, natBaseline);
  return natural;
}

// The window manager's decorations, when it draws any, are part of the frame.
Size MainWindowFrame::frameSize(const Size& contentSize) const {
  return hints_.frameSize(Size{contentSize.width, contentSize.height + titleBarHeight()});
}

void MainWindowFrame::setFrame(const Rect& f) {
  const Size size = hints_.windowSize(f);
  const std::pair<int, int> wanted{static_cast<int>(size.width), static_cast<int>(size.height)};
  // Only a size different from the current one is expected, because asking for the size already
  // shown brings no new size that would clear the expectation.
  if (!lastSize_ || *lastSize_ != wanted) expectedSize_ = wanted;
  hints_.setFrame(f);
}

std::optional<double> MainWindowFrame::contentWidth() const {
  const Gtk::Widget* child = window_.get_child();
  if (!child) return std::nullopt;
  const int width = child->get_width();
  // A child not yet allocated reports width 0, and the window's width is returned instead.
  return width > 0 ? width : window_.get_width();
}

void MainWindowFrame::setMinimumSize(const Size& contentSize) {
  // Content height plus title bar, each side rounded to whole pixels; e.g. 400.6 × 300 with a
  // 46-pixel bar requests 401 × 346.
  window_.set_size_request(static_cast<int>(std::lround(contentSize.width)),
                           static_cast<int>(std::lround(contentSize.height + titleBarHeight())));
}

bool MainWindowFrame::fullScreen() const { return window_.is_fullscreen(); }

void MainWindowFrame::setFloating(bool floating) { hints_.setKeepAbove(floating); }

void MainWindowFrame::layoutNow() { window_.queue_allocate(); }

std::vector<Rect> MainWindowFrame::visibleScreens() const { return hints_.workAreas(); }

}  // namespace mrf
