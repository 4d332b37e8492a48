/*
 * Draws a pill-shaped button: a surface-coloured fill and a thin separator-coloured outline sit
 * behind the inherited button content. Scroll-wheel input goes to an optional handler. The
 * constructor attaches a scroll controller whose callback goes through scrollWheel. When a handler
 * is set with setOnScroll it consumes the scroll; otherwise the scroll passes on.
 */
#include "kit/QuietFloatingButton.h"

#include "kit/QuietKitInternal.h"
#include "kit/QuietUI.h"

namespace mrf {

using kit_internal::checkMainThread;
using kit_internal::grect;
using kit_internal::crgba;

QuietFloatingButton::QuietFloatingButton() {
  auto scroll = Gtk::EventControllerScroll::create();
  scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
  // track_obj drops the connection once the button is destroyed, and false connects the handler
  // ahead of the default handler.
  scroll->signal_scroll().connect(sigc::track_obj([this](double dx, double dy) { return scrollWheel(dx, dy); }, *this),
                                  false);
  add_controller(scroll);
}

QuietFloatingButton* QuietFloatingButton::withTitle(const Glib::ustring& title, std::function<void()> action) {
  auto* button = Gtk::make_managed<QuietFloatingButton>();
  button->setTitle(title);
  button->setAction(std::move(action));
  return button;
}

bool QuietFloatingButton::scrollWheel(double dx, double dy) {
  checkMainThread("QuietFloatingButton::scrollWheel");
  if (!onScroll_) return false;
  // The handler is called through a copy, so it may replace or clear onScroll_ while it runs.
  auto handler = onScroll_;
  handler(dx, dy);
  return true;
}

void QuietFloatingButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
  checkMainThread("QuietFloatingButton::draw");
  GtkSnapshot* snapshot = snapshotRef->gobj();
  double radius = 0;
  const QuietRect pill = QuietButtonLayout::floatingPill({double(get_width()), double(get_height())}, radius);
  graphene_rect_t rect = grect(pill);
  const QuietAppearance appearance = QuietUI::effectiveAppearance(*this);
  QuietUI::appendRoundedFill(snapshot, rect, radius, {crgba(QuietPalette::surface().resolve(appearance))},
                             get_scale_factor());
  // 0.7-point stroke centred on the pill's edge.
  GskRoundedRect outer;
  // For a 100x28 pill at the origin, the outer rectangle is (-0.35, -0.35, 100.7, 28.7) and its
  // radius grows by the same 0.35; the 0.7 border is drawn inward from that edge.
  graphene_rect_t outerRect = grect(pill.insetBy(-0.35));
  gsk_rounded_rect_init_from_rect(&outer, &outerRect, float(radius + 0.35));
  const float widths[4] = {0.7f, 0.7f, 0.7f, 0.7f};
  const GdkRGBA c = crgba(QuietPalette::separator().resolve(appearance));
  const GdkRGBA colors[4] = {c, c, c, c};
  gtk_snapshot_append_border(snapshot, &outer, widths, colors);
  // The content is drawn last, so it sits above the fill and the outline.
  paintButton(snapshotRef);
}

}  // namespace mrf
