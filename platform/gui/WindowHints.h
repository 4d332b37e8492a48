#pragma once
// What GTK 4 no longer lets a window do by itself: know and set its position on
// the screen, stay above other windows, and learn the monitors' usable areas.
// On X11 this talks to the window manager through Xlib (EWMH); on Wayland the
// compositor owns position and stacking, so those calls keep their state but
// change nothing on screen. Frames are in GTK's logical pixels, origin at the
// top-left of the screen, and measure the visible window (without the
// invisible shadow margins of a client-side decorated window).
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/Rect.h"

namespace mrf {

struct FrameInsets {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  bool operator==(const FrameInsets&) const = default;
};

class WindowHints {
 public:
  explicit WindowHints(Gtk::Window& window);
  ~WindowHints();
  WindowHints(const WindowHints&) = delete;
  WindowHints& operator=(const WindowHints&) = delete;

  // True when the window's display is an X11 display (position and pin work).
  bool positionable() const;

  // The visible frame on the screen; nullopt before the window is mapped. A
  // window minimised or hidden after it was shown gives the frame it had when
  // last shown. On Wayland the origin is always 0,0.
  std::optional<Rect> frame() const;
  // Moves the visible frame's top-left corner. Before the window is mapped the
  // move waits until the window manager has mapped it, so that it replaces the
  // manager's own placement. Does nothing on Wayland.
  void move(double x, double y);

  // The first time the window is mapped, centres it on the usable screen area
  // that `over()` overlaps most (the area it was placed on when `over` is
  // empty or gives nothing); each later showing puts it back where it was
  // left. X11 only.
  void centreOnFirstShow(std::function<std::optional<Rect>()> over = {});

  // Keep-above (_NET_WM_STATE_ABOVE). The wanted state is kept everywhere and
  // re-applied each time the window is mapped.
  void setKeepAbove(bool above);
  bool keepAbove() const { return above_; }
  // What the window manager reports now (X11); the wanted state elsewhere.
  bool keepAboveApplied() const;

  // Offers the user only moving and closing the window (_MOTIF_WM_HINTS
  // functions), so the window manager shows no minimise or maximise button.
  // Applied when the window is realized; X11 only.
  void setCloseOnly();
  bool closeOnlyApplied() const;

  // The window manager's decorations (_NET_FRAME_EXTENTS), zero without any.
  FrameInsets frameExtents() const;
  // The visible frame around a window area (what set_default_size sizes) of
  // `windowSize`, and the window area inside a visible frame.
  Size frameSize(const Size& windowSize) const;
  Size windowSize(const Rect& frame) const;
  // Sizes the window so that its visible frame is `frame`, and moves it there
  // (the move only where positionable()).
  void setFrame(const Rect& frame);

  // The usable area of every monitor (without panels and docks), in the
  // display's monitor order; the monitors' full geometry where the platform
  // has no work area.
  std::vector<Rect> workAreas() const;

  // Called after the window moved on the screen without changing size (X11
  // configure events of the window manager).
  void setMoveHandler(std::function<void()> handler) { onMove_ = std::move(handler); }

 private:
  struct Native;
  void mapped();
  void place();
  void applyKeepAbove();
  void applyCloseOnly();
  void watchMoves();
  void unwatchMoves();
  Gtk::Window& window_;
  bool above_ = false;
  bool closeOnly_ = false;
  std::function<void()> onMove_;
  sigc::connection mapConnection_;
  sigc::connection realizeConnection_;
  sigc::connection unrealizeConnection_;
  unsigned long xeventHandler_ = 0;
  GdkDisplay* xeventDisplay_ = nullptr;
  std::optional<Rect> lastFrame_;
  std::optional<std::pair<double, double>> pendingMove_;
  std::optional<std::pair<double, double>> placeAt_;
  bool centrePending_ = false;
  bool centres_ = false;
  bool shown_ = false;
  std::function<std::optional<Rect>()> centreOver_;
};

}  // namespace mrf
