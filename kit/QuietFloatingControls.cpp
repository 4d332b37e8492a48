/*
 * Makes a box of floating controls claim only the rectangles of its visible children. Pointer
 * input in the gaps, or over hidden children, falls through to what lies beneath. contains_vfunc
 * answers GTK's hit test through hitChild.
 */
#include "kit/QuietFloatingControls.h"

#include "kit/QuietKitInternal.h"

namespace mrf {

using kit_internal::checkMainThread;

QuietFloatingControls::QuietFloatingControls(Gtk::Orientation orientation, int spacing)
    : Glib::ObjectBase("MrfQuietFloatingControls"), Gtk::Box(orientation, spacing) {}

Gtk::Widget* QuietFloatingControls::hitChild(double x, double y) const {
  if (!get_visible() || x < 0 || y < 0 || x >= get_width() || y >= get_height()) return nullptr;
  for (auto* child = const_cast<QuietFloatingControls*>(this)->get_first_child(); child;
       child = child->get_next_sibling()) {
    if (!child->get_visible()) continue;
    const Gtk::Allocation frame = child->get_allocation();
    // Bounds are half-open: a point on a child's right or bottom edge belongs to the next child,
    // or to none.
    if (x >= frame.get_x() && y >= frame.get_y() && x < frame.get_x() + frame.get_width() &&
        y < frame.get_y() + frame.get_height())
      return child;
  }
  return nullptr;
}

bool QuietFloatingControls::contains_vfunc(double x, double y) const {
  checkMainThread("QuietFloatingControls::hitTest");
  return hitChild(x, y) != nullptr;
}

}  // namespace mrf
