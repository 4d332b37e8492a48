#pragma once
// Helpers of the kit's GUI suites: our icons, windows that are really shown,
// rendering a widget to PNG, and a log writer that fails the test on any GTK
// warning or critical.
#include "kit/QuietControls.h"
#include "platform/gui/Appearance.h"

#include <gtkmm.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mrf::kittest {

// Points the kit at resources/icons, installs the warning trap. Call from SetUp.
void prepareKit();
// Presents `window` and waits until it is mapped and laid out.
void showAndSettle(Gtk::Window& window);
// Iterates the main loop briefly (layout, redraws).
void settle(int milliseconds = 60);
// Renders `widget` (shown in a window) into a PNG; returns its path under
// $MRF_BINARY_DIR/screenshots (or ./screenshots).
std::filesystem::path renderToPng(Gtk::Widget& widget, const std::string& name);
// Waits until `widget`'s frame clock has drawn two frames, so that a change
// made before the call is on screen (at most five seconds).
void awaitFrame(Gtk::Widget& widget);

// Mean RGBA (0..1) of a rectangle of `widget`'s rendering.
struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;
  double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};
Pixel sample(Gtk::Widget& widget, int x, int y, int width = 1, int height = 1);

// One drawn rendering of a widget (waiting for a frame when none is drawn yet),
// for the checks a person makes looking at a screenshot.
class Rendering {
 public:
  explicit Rendering(Gtk::Widget& widget);
  bool drawn() const { return width_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  Pixel at(int x, int y) const;
  // Mean of the rectangle, clipped to the rendering.
  Pixel mean(int x, int y, int width, int height) const;
  // Pixels of the rectangle whose luminance differs from the rectangle's most
  // common luminance by more than `contrast`: text, icons, edges.
  int markedPixels(int x, int y, int width, int height, double contrast = 0.25) const;
  bool savePng(const std::filesystem::path& path) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> data_;  // premultiplied BGRA
  Glib::RefPtr<Gdk::Texture> texture_;
};
// Number of GTK warnings and criticals seen so far.
int loggedProblems();

// The desktop's gtk-decoration-layout (which window buttons go to which edge)
// for the scope, as a settings daemon would set it; the old value comes back after.
class DecorationLayout {
 public:
  explicit DecorationLayout(const std::string& layout);
  ~DecorationLayout();
  DecorationLayout(const DecorationLayout&) = delete;
  DecorationLayout& operator=(const DecorationLayout&) = delete;
  void set(const std::string& layout);

 private:
  std::string previous_;
};

}  // namespace mrf::kittest
