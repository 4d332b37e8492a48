/*
 * Draws a horizontal box as a dark rounded bubble with a soft shadow. It reports pointer crossings
 * from a motion controller to the hoverChanged callback, keeping pointerInside() in step.
 */
#include "workspace/MediaFeedbackBubble.h"

namespace mrf {

MediaFeedbackBubble::MediaFeedbackBubble()
    : Glib::ObjectBase("MrfMediaFeedbackBubble"), Gtk::Box(Gtk::Orientation::HORIZONTAL) {
  hoverArea_ = Gtk::EventControllerMotion::create();
  // track_obj disconnects these slots when the bubble is destroyed, so the lambdas never reach a
  // dead this.
  hoverArea_->signal_enter().connect(sigc::track_obj([this](double, double) { mouseEntered(); }, *this));
  hoverArea_->signal_leave().connect(sigc::track_obj([this] { mouseExited(); }, *this));
  add_controller(hoverArea_);
}

MediaFeedbackBubble::~MediaFeedbackBubble() = default;

void MediaFeedbackBubble::mouseEntered() {
  // The flag is set before the callback runs, so the owner can read pointerInside() from inside
  // it.
  pointerInside_ = true;
  if (hoverChanged) hoverChanged(true);
}

void MediaFeedbackBubble::mouseExited() {
  pointerInside_ = false;
  if (hoverChanged) hoverChanged(false);
}

void MediaFeedbackBubble::refreshSurface() {
  queue_draw();
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) child->queue_draw();
}

void MediaFeedbackBubble::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const float width = static_cast<float>(get_width());
  const float height = static_cast<float>(get_height());
  // At zero width or height, only the children are drawn.
  if (width > 0 && height > 0) {
    GskRoundedRect shape;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
    gsk_rounded_rect_init_from_rect(&shape, &bounds, 18);
    // Shadow: black at 0.12, radius 8, two points below.
    GdkRGBA shadow = {0, 0, 0, 0.12f};
    gtk_snapshot_append_outset_shadow(snapshot->gobj(), &shape, &shadow, 0, 2, 0, 8);
    // The fill is clipped to the rounded shape with corner radius 18, so its corners stay
    // transparent.
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &shape);
    GdkRGBA fill = {0.18f, 0.18f, 0.18f, 0.96f};
    gtk_snapshot_append_color(snapshot->gobj(), &fill, &bounds);
    gtk_snapshot_pop(snapshot->gobj());
  }
  // Children are drawn after the background, on top of it.
  Gtk::Box::snapshot_vfunc(snapshot);
}

}  // namespace mrf
