#pragma once
// Helpers of the kit's GUI suites: our icons, windows that are really shown,
// rendering a widget to PNG, and a log writer that fails the test on any GTK
// warning or critical.
#include "platform/gui/Appearance.h"
#include "workspace/QuietControls.h"

#include <gtkmm.h>

#include <filesystem>
#include <string>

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
// Mean RGBA (0..1) of a rectangle of `widget`'s rendering.
struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;
};
Pixel sample(Gtk::Widget& widget, int x, int y, int width = 1, int height = 1);
// Number of GTK warnings and criticals seen so far.
int loggedProblems();

}  // namespace mrf::kittest
