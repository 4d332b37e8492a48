#pragma once
// An overlay whose main child is one stop for Tab and Shift+Tab: traversal
// focuses that child itself, never the widgets it keeps inside (a web view
// moves among its own elements and hands the focus back at either end), and
// goes from it to the overlays and out to the window's other controls.
#include <gtkmm.h>

namespace mrf {

class TabStopOverlay : public Gtk::Overlay {
 public:
  TabStopOverlay();
};

}  // namespace mrf
