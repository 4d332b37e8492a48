/*
 * Draws a paintable centred and scaled to fit its allocation, either as it is or tinted with a
 * dynamic colour resolved in the widget's effective appearance. The size it requests comes from
 * setSize, 16 by 16 by default, whatever the image. setImage and setTint queue a redraw; setSize
 * queues a resize.
 */
#include "kit/QuietImageView.h"

#include "kit/QuietKitInternal.h"
#include "kit/QuietUI.h"

#include <algorithm>

namespace mrf {

using kit_internal::checkMainThread;
using kit_internal::ensureAppearanceHook;

QuietImageView::QuietImageView() : Glib::ObjectBase("MrfQuietImageView") { ensureAppearanceHook(); }

void QuietImageView::setImage(const Glib::RefPtr<Gdk::Paintable>& image) {
  image_ = image;
  queue_draw();
}

void QuietImageView::setTint(const std::optional<QuietDynamicColor>& tint) {
  tint_ = tint;
  queue_draw();
}

void QuietImageView::setSize(int width, int height) {
  width_ = width;
  height_ = height;
  queue_resize();
}

void QuietImageView::setIdentifier(const std::string& identifier) {
  identifier_ = identifier;
  set_name(identifier);
}

void QuietImageView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                   int& minimum_baseline, int& natural_baseline) const {
  minimum_baseline = natural_baseline = -1;
  // for_size is ignored: the width request is always width_ and the height request always height_,
  // as both minimum and natural.
  minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? width_ : height_;
}

void QuietImageView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
  checkMainThread("QuietImageView::draw");
  if (!image_) return;
  GtkSnapshot* snapshot = snapshotRef->gobj();
  // A paintable without an intrinsic size falls back to the requested size, and the max with 1
  // below keeps the division finite.
  const double iw = image_->get_intrinsic_width() > 0 ? image_->get_intrinsic_width() : width_;
  const double ih = image_->get_intrinsic_height() > 0 ? image_->get_intrinsic_height() : height_;
  // The tighter axis decides the fit: a 32x16 image in a 20x20 view gives min(20/32, 20/16) =
  // 0.625, so it is drawn 20x10 at origin (0, 5).
  const double factor = std::min(get_width() / std::max(iw, 1.0), get_height() / std::max(ih, 1.0));
  const double w = iw * factor, h = ih * factor;
  // The restore undoes the translate, so nothing drawn after this widget is shifted.
  gtk_snapshot_save(snapshot);
  graphene_point_t origin = GRAPHENE_POINT_INIT(float((get_width() - w) / 2), float((get_height() - h) / 2));
  gtk_snapshot_translate(snapshot, &origin);
  if (tint_) {
    QuietUI::appendTinted(snapshot, image_->gobj(), w, h, tint_->resolve(QuietUI::effectiveAppearance(*this)));
  } else {
    gdk_paintable_snapshot(image_->gobj(), GDK_SNAPSHOT(snapshot), w, h);
  }
  gtk_snapshot_restore(snapshot);
}

}  // namespace mrf
