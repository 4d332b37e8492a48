#pragma once
#include <gtkmm.h>

namespace mrf {

// Stack of floating controls that lets clicks through between its members: only
// a visible child's area belongs to it.
class QuietFloatingControls : public Gtk::Box {
 public:
  explicit QuietFloatingControls(Gtk::Orientation orientation = Gtk::Orientation::HORIZONTAL, int spacing = 0);
  // The hit test of the stack, in its own coordinates: the first visible child
  // whose allocation holds the point, none otherwise.
  Gtk::Widget* hitChild(double x, double y) const;

 protected:
  bool contains_vfunc(double x, double y) const override;
};

}  // namespace mrf
