#include "kit/TabStopOverlay.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace mrf {

namespace {

gboolean (*overlayFocus)(GtkWidget*, GtkDirectionType) = nullptr;

gboolean focus(GtkWidget* overlay, GtkDirectionType direction) {
  const bool forward = direction == GTK_DIR_TAB_FORWARD;
  GtkWidget* main = gtk_overlay_get_child(GTK_OVERLAY(overlay));
  if (!main || (!forward && direction != GTK_DIR_TAB_BACKWARD)) return overlayFocus(overlay, direction);
  std::vector<GtkWidget*> order;
  for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child))
    order.push_back(child);
  if (!forward) std::reverse(order.begin(), order.end());
  GtkWidget* current = gtk_widget_get_focus_child(overlay);
  auto next = order.begin();
  if (current) {
    // An overlay holding the focus moves within itself first.
    if (current != main && gtk_widget_child_focus(current, direction)) return TRUE;
    next = std::find(order.begin(), order.end(), current);
    if (next != order.end()) ++next;
  }
  for (; next != order.end(); ++next) {
    GtkWidget* child = *next;
    if (child != main) {
      if (gtk_widget_child_focus(child, direction)) return TRUE;
      continue;
    }
    // GTK would go on into the main child's own children: it is one stop.
    if (!gtk_widget_get_visible(main) || !gtk_widget_is_sensitive(main)) continue;
    gtk_widget_grab_focus(main);
    // A web view reports no success even when it took the focus.
    if (gtk_widget_get_focus_child(overlay) == main || gtk_widget_is_focus(main)) return TRUE;
  }
  return FALSE;
}

}  // namespace

TabStopOverlay::TabStopOverlay() : Glib::ObjectBase("MrfTabStopOverlay") {
  // The class is ours alone (gtkmm made it for this type): its focus handler
  // is replaced once, chaining to the overlay's for every other direction.
  auto* klass = GTK_WIDGET_CLASS(G_OBJECT_GET_CLASS(gobj()));
  if (klass->focus != focus) {
    overlayFocus = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_OVERLAY))->focus;
    klass->focus = focus;
  }
}

}  // namespace mrf
