#pragma once
// The main window as the window-mode controller sees it: frames, minimum
// size, full screen and pin over a Gtk::Window and the window hints, and the
// window's own events (size changes, moves, full screen, close) handed on to
// the controller.
#include <gtkmm.h>

#include <optional>

#include "app/WindowModes.h"
#include "platform/gui/WindowHints.h"

namespace mrf {

class MainWindowFrame final : public MainWindowPort, public sigc::trackable {
 public:
  MainWindowFrame(Gtk::Window& window, WindowModes& modes);
  ~MainWindowFrame() override;
  MainWindowFrame(const MainWindowFrame&) = delete;
  MainWindowFrame& operator=(const MainWindowFrame&) = delete;

  WindowHints& hints() { return hints_; }

  Rect frame() const override;
  void setFrame(const Rect& frame) override;
  Size frameSize(const Size& contentSize) const override;
  std::optional<double> contentWidth() const override;
  void setMinimumSize(const Size& contentSize) override;
  bool fullScreen() const override;
  void setFloating(bool floating) override;
  void layoutNow() override;
  std::vector<Rect> visibleScreens() const override;

 private:
  double titleBarHeight() const;
  void watchSurface();
  void surfaceResized(int width, int height);

  Gtk::Window& window_;
  WindowModes& modes_;
  WindowHints hints_;
  std::vector<sigc::connection> connections_;
  GdkSurface* surface_ = nullptr;
  unsigned long layoutHandler_ = 0;
  std::optional<std::pair<int, int>> lastSize_;
  // The size this object asked for last; its arrival is no user resize.
  std::optional<std::pair<int, int>> expectedSize_;
  bool wasFullScreen_ = false;
};

}  // namespace mrf
