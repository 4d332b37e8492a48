/*
 * A bin-layout container that fills its whole allocation with the surface colour for its effective
 * appearance, then draws its children over it. Children are attached with append and detached with
 * remove. They are also unparented when the widget is destroyed, and when the C++ object is
 * deleted while the GTK object still exists.
 */
#include "kit/QuietSurface.h"

#include "kit/QuietKitInternal.h"
#include "kit/QuietUI.h"

namespace mrf {

using kit_internal::checkMainThread;
using kit_internal::ensureAppearanceHook;
using kit_internal::crgba;

QuietSurface::QuietSurface() : Glib::ObjectBase("MrfQuietSurface") {
  ensureAppearanceHook();
  set_layout_manager(Gtk::BinLayout::create());
  // A managed surface is disposed from the C side: release the children there.
  signal_destroy().connect([this] {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
  });
}

// Unparents only while the underlying object is still a widget; after it is gone there is nothing
// left to detach.
QuietSurface::~QuietSurface() {
  if (GTK_IS_WIDGET(gobj()))
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
}

void QuietSurface::append(Gtk::Widget& child) { child.set_parent(*this); }

void QuietSurface::remove(Gtk::Widget& child) {
  // A widget that is not its child is ignored, so a second remove does nothing.
  if (child.get_parent() == this) child.unparent();
}

void QuietSurface::viewDidChangeEffectiveAppearance() {
  checkMainThread("QuietSurface::viewDidChangeEffectiveAppearance");
  queue_draw();
  // Only direct children are redrawn here; deeper descendants are reached by
  // QuietUI::propagateAppearance, which recurses on its own.
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) child->queue_draw();
}

void QuietSurface::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("QuietSurface::draw");
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
  const GdkRGBA color = crgba(QuietPalette::surface().resolve(QuietUI::effectiveAppearance(*this)));
  gtk_snapshot_append_color(snapshot->gobj(), &color, &bounds);
  // A custom snapshot must draw its children itself; filling first keeps them on top.
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

}  // namespace mrf
