/*
 * Draws and lays out the workspace's own title bar and two related surfaces. WorkspaceChrome holds
 * a window handle whose Content child parents the start and end window controls and the leading,
 * trailing and centre items. Content's allocation calls placeChildren, which measures them, gets
 * spans from WorkspaceChromeGeometry and aligns the controls vertically through controlsY_, a
 * value alignWindowControls may also set. The chrome's snapshot paints the surface and separator,
 * then the children, then circles and symbols over GTK's invisible window buttons.
 * QuietSurfaceStack insets a box inside a rounded, optionally bordered surface whose colours
 * refreshSurface caches, and WorkspaceKeywordButton can add a faint fill beneath its button
 * drawing.
 */
#include "workspace/WorkspaceChrome.h"

#include "platform/MainDispatch.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace mrf {

namespace {

// Reports through g_critical, without stopping, when a layout or draw entry point runs off the
// main thread.
void checkMainThread(const char* where) {
  if (!isMainThread()) g_critical("%s called off the main thread", where);
}

// Narrows the palette colour's channels to the floats GdkRGBA holds.
GdkRGBA crgba(const QuietRGBA& c) { return GdkRGBA{float(c.red), float(c.green), float(c.blue), float(c.alpha)}; }

constexpr int windowSymbolSize = 10;  // as app/Bundle.cmake renders them
constexpr int windowImageSize = 16;

// Compact, quiet window buttons for our own title bar.
void installChromeStyle() {
  // The provider is added once per process, to the default display; with no display yet, the flag
  // stays clear so a later chrome tries again.
  static bool installed = false;
  if (installed) return;
  auto display = Gdk::Display::get_default();
  if (!display) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  // The image size is spliced in from windowImageSize, and opacity 0 is what leaves GTK's images
  // invisible.
  provider->load_from_data(
      std::string("windowcontrols.quiet-window-controls { border-spacing: 7px; margin: 0; padding: 0; }"
                  "windowcontrols.quiet-window-controls button {"
                  "  min-width: 16px; min-height: 16px; padding: 0; margin: 0; border-radius: 8px;"
                  "  background: none; box-shadow: none; border: none; }"
                  // The chrome paints the circles and symbols itself (paintWindowControls):
                  // GTK's images only hold their place. At 16 px, the buttons' size, icon
                  // themes ship these icons as PNGs (Adwaita does at 16 and 32), so GTK reads
                  // those and never the SVGs, which would bring in an SVG renderer.
                  "windowcontrols.quiet-window-controls button image { -gtk-icon-size: ") +
      std::to_string(windowImageSize) + "px; padding: 0; margin: 0; background: none; box-shadow: none; opacity: 0; }");
  // Application priority puts these rules above the theme's for every widget that carries the
  // class.
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Takes the natural width with no height constraint, then the natural height for that width, so a
// widget whose height depends on its width is measured as it will be placed. The minimum width is
// returned as well; baselines are ignored.
void measureNatural(Gtk::Widget& widget, int& width, int& height, int& minimumWidth) {
  int min = 0, nat = 0, minBase = -1, natBase = -1;
  widget.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, minBase, natBase);
  width = nat;
  minimumWidth = min;
  widget.measure(Gtk::Orientation::VERTICAL, width, min, nat, minBase, natBase);
  height = nat;
}

}  // namespace

// The handle's child: parents the items and lets the header place them.
class WorkspaceChrome::Content : public Gtk::Widget {
 public:
  // Clears its children on destroy, while the C widget still exists, and again from the destructor
  // only if the GObject is still a widget.
  explicit Content(WorkspaceChrome& owner) : Glib::ObjectBase("MrfWorkspaceChromeContent"), owner_(owner) {
    signal_destroy().connect([this] { release(); });
  }
  ~Content() override {
    if (GTK_IS_WIDGET(gobj())) release();
  }
  // Unparents the first child until none remain; a second call finds no child and does nothing.
  void release() {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
  }

 protected:
  // Constant size: measure ignores the for_size it is given.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
  // Only height is reported: width stays 0, so the header never asks its parent for width on
  // behalf of its items, and height is the tallest visible child's natural height.
  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override {
    minimum_baseline = natural_baseline = -1;
    minimum = natural = 0;
    for (auto* child = const_cast<Content*>(this)->get_first_child(); child; child = child->get_next_sibling()) {
      if (!child->get_visible()) continue;
      int min = 0, nat = 0, minBase = -1, natBase = -1;
      child->measure(orientation, -1, min, nat, minBase, natBase);
      if (orientation == Gtk::Orientation::VERTICAL) {
        minimum = std::max(minimum, min);
        natural = std::max(natural, nat);
      }
    }
  }
  // Allocation is left to the chrome, which places every child in Content's coordinates.
  void size_allocate_vfunc(int width, int height, int) override { owner_.placeChildren(width, height); }

 private:
  WorkspaceChrome& owner_;
};

// ---- WorkspaceChrome --------------------------------------------------------

WorkspaceChrome::WorkspaceChrome() : Glib::ObjectBase("MrfWorkspaceChrome") {
  QuietUI::signalAppearanceChanged();  // make sure the kit follows the appearance
  installChromeStyle();
  add_css_class("quiet-chrome");
  // Hidden overflow clips any child placed beyond the chrome's bounds.
  set_overflow(Gtk::Overflow::HIDDEN);
  // handle_ is the chrome's one child, and its Content child holds every item, so presses on empty
  // header space reach the window handle.
  handle_.set_parent(*this);
  content_ = Gtk::make_managed<Content>(*this);
  handle_.set_child(*content_);
  // No layout of their own: they follow the desktop's gtk-decoration-layout.
  controls_ = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::START);
  endControls_ = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::END);
  // Both edges get the same class, so the installed style applies to each.
  for (auto* controls : {controls_, endControls_}) {
    controls->add_css_class("quiet-window-controls");
    controls->set_parent(*content_);  // a new layout resizes them, and so lays the header out again
  }
  // Disposal may come after the members are gone (a plain C++ header): C calls only.
  signal_destroy().connect([this] {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
  });
}

// The fullscreen watch is disconnected first so it cannot queue work on a dying chrome; handle_ is
// unparented only while the C widget is alive and still holds it.
WorkspaceChrome::~WorkspaceChrome() {
  fullscreenWatch_.disconnect();
  if (GTK_IS_WIDGET(gobj()) && handle_.get_parent()) handle_.unparent();
}

namespace {
// Swaps the widget held in a slot. The old widget is unparented only if it still belongs to
// parent; the new one is moved from any other parent into this one. Setting the current widget
// again changes nothing, and null empties the slot.
void replaceItem(Gtk::Widget*& slot, Gtk::Widget* widget, Gtk::Widget& parent) {
  if (slot == widget) return;
  if (slot && slot->get_parent() == &parent) slot->unparent();
  slot = widget;
  if (widget) {
    if (widget->get_parent() && widget->get_parent() != &parent) widget->unparent();
    if (!widget->get_parent()) widget->set_parent(parent);
  }
}
}  // namespace

// Changing an item changes size requests, so these setters queue a resize; the inset and centre
// setters below only change placement, so they queue an allocation.
void WorkspaceChrome::setLeading(Gtk::Widget* widget) {
  replaceItem(leading_, widget, *content_);
  queue_resize();
}

void WorkspaceChrome::setTrailing(Gtk::Widget* widget) {
  replaceItem(trailing_, widget, *content_);
  queue_resize();
}

void WorkspaceChrome::setCentre(Gtk::Widget* widget) {
  replaceItem(centre_, widget, *content_);
  queue_resize();
}

void WorkspaceChrome::setLeadingInset(double inset) {
  leadingInset_ = inset;
  queue_allocate();
}

void WorkspaceChrome::setCentreGap(double gap) {
  centreGap_ = gap;
  queue_allocate();
}

void WorkspaceChrome::setCentreMaxWidth(std::optional<double> width) {
  centreMaxWidth_ = width;
  queue_allocate();
}

// Aligns the window buttons outside a layout pass. The result is stored in controlsY_, and an
// allocation is queued only when alignedY returns a position.
void WorkspaceChrome::alignWindowControls() {
  checkMainThread("WorkspaceChrome::alignWindowControls");
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  const double height = get_height();
  // Stops when canAlign refuses, given whether there is a window, whether it is fullscreen, and
  // the header's height.
  if (!WorkspaceChromeGeometry::canAlign(window != nullptr, window && window->is_fullscreen(), height)) return;
  int h = 0;
  // Called only for the height: the widths are discarded, and h ends up as the taller edge's
  // buttons' height.
  controlsWidth(*controls_, h);
  controlsWidth(*endControls_, h);
  WorkspaceChromeGeometry::TitleButton button;
  button.exists = h > 0;
  button.hasSuperview = controls_->get_parent() != nullptr;
  button.superMinY = 0;
  // Falls back to the chrome's own height while the content has no height yet.
  button.superMaxY = content_->get_height() > 0 ? content_->get_height() : height;
  button.minY = controlsY_;
  button.height = h;
  button.headerMidY = height / 2;  // the content fills the header: same coordinates
  if (auto y = WorkspaceChromeGeometry::alignedY(button)) {
    controlsY_ = *y;
    queue_allocate();
  }
}

// Width of the buttons at one edge (0 when the layout puts none there);
// `height` grows to theirs.
int WorkspaceChrome::controlsWidth(Gtk::WindowControls& controls, int& height) const {
  // Hidden or empty controls give 0 and leave height unchanged.
  if (!controls.get_visible() || controls.get_empty()) return 0;
  int w = 0, h = 0, minW = 0;
  measureNatural(controls, w, h, minW);
  height = std::max(height, h);
  return w;
}

// Called from Content's allocation. The order matters: the controls are measured first, since
// their widths feed placeHeader and their height the alignment; the items come next, and only then
// is anything allocated.
void WorkspaceChrome::placeChildren(int width, int height) {
  int controlsHeight = 0;
  // Both calls share controlsHeight, so it ends as the taller of the two edges.
  const int startWidth = controlsWidth(*controls_, controlsHeight);
  const int endWidth = controlsWidth(*endControls_, controlsHeight);
  {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    WorkspaceChromeGeometry::TitleButton button;
    button.exists = controlsHeight > 0;
    button.superMaxY = height;
    button.minY = controlsY_;
    button.height = controlsHeight;
    button.headerMidY = height / 2.0;
    // Repeats the alignment inside the pass, so controlsY_ reflects this height before the
    // controls are allocated.
    if (WorkspaceChromeGeometry::canAlign(window != nullptr, window && window->is_fullscreen(), height)) {
      if (auto y = WorkspaceChromeGeometry::alignedY(button)) controlsY_ = *y;
    }
  }

  WorkspaceChromeGeometry::HeaderInput in;
  in.startControlsWidth = startWidth;
  in.endControlsWidth = endWidth;
  in.width = width;
  in.leadingInset = leadingInset_;
  in.centreGap = centreGap_;
  in.centreMaxWidth = centreMaxWidth_;
  int leadW = 0, leadH = 0, leadMin = 0, trailW = 0, trailH = 0, trailMin = 0, centreW = 0, centreH = 0,
      centreMin = 0;
  // Hidden or missing items are measured as zero.
  if (leading_ && leading_->get_visible()) measureNatural(*leading_, leadW, leadH, leadMin);
  if (trailing_ && trailing_->get_visible()) measureNatural(*trailing_, trailW, trailH, trailMin);
  const bool hasCentre = centre_ && centre_->get_visible();
  if (hasCentre) measureNatural(*centre_, centreW, centreH, centreMin);
  in.leadingWidth = leadW;
  in.trailingWidth = trailW;
  in.hasCentre = hasCentre;
  // The centre passes both its minimum and its natural width, while the other items pass only
  // their natural width.
  in.centreMinimum = centreMin;
  in.centreNatural = centreW;
  const auto placement = WorkspaceChromeGeometry::placeHeader(in);

  // An edge without buttons still gets its (empty) controls allocated.
  const int controlsTop = static_cast<int>(std::lround(controlsY_));
  // Both edges share the same top and the common button height, so their buttons sit in one row.
  controls_->size_allocate(Gtk::Allocation(static_cast<int>(placement.startControls.x), controlsTop, startWidth,
                                           controlsHeight),
                           -1);
  endControls_->size_allocate(Gtk::Allocation(static_cast<int>(std::lround(placement.endControls.x)), controlsTop,
                                              endWidth, controlsHeight),
                              -1);

  // Centres each item vertically at its natural height, capped at the header's. Example: a 24 px
  // item in a 38 px header goes at y 7; an item taller than the header fills it from y 0.
  auto place = [height](Gtk::Widget* widget, const WorkspaceChromeGeometry::Span& span, int naturalHeight) {
    if (!widget || !widget->get_visible()) return;
    const int h = std::min(naturalHeight, height);
    Gtk::Allocation allocation(static_cast<int>(std::lround(span.x)), (height - h) / 2,
                               static_cast<int>(std::lround(span.width)), h);
    widget->size_allocate(allocation, -1);
  };
  place(leading_, placement.leading, leadH);
  place(trailing_, placement.trailing, trailH);
  if (hasCentre) {
    int min = 0, nat = 0, minBase = -1, natBase = -1;
    // The centre's height is measured again for the width it actually received, which may differ
    // from its natural width.
    centre_->measure(Gtk::Orientation::VERTICAL, static_cast<int>(placement.centre.width), min, nat, minBase, natBase);
    place(centre_, placement.centre, nat);
  }
}

Gtk::SizeRequestMode WorkspaceChrome::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void WorkspaceChrome::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                                    int& minimum_baseline, int& natural_baseline) const {
  minimum_baseline = natural_baseline = -1;
  int min = 0, nat = 0, minBase = -1, natBase = -1;
  // The chrome asks for exactly what the window handle, and so Content, asks for.
  const_cast<Gtk::WindowHandle&>(handle_).measure(orientation, for_size, min, nat, minBase, natBase);
  minimum = min;
  natural = nat;
}

void WorkspaceChrome::size_allocate_vfunc(int width, int height, int baseline) {
  checkMainThread("WorkspaceChrome::layout");
  // The handle fills the chrome, and its allocation reaches placeChildren through Content.
  handle_.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

// On a new root, the old window's fullscreen watch is dropped and the new window's is connected.
// Entering or leaving fullscreen then lays the header out again, which reruns the alignment check.
void WorkspaceChrome::root_vfunc() {
  Gtk::Widget::root_vfunc();
  fullscreenWatch_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) {
    fullscreenWatch_ = window->property_fullscreened().signal_changed().connect([this] { queue_allocate(); });
  }
  queue_allocate();  // moved to a window: lay out (and align) again
}

// GTK's window buttons keep their behaviour (the layout, which buttons a
// window allows, their actions); their look, a circle of the text colour at
// 0.1 (0.18 under the pointer, 0.22 pressed) behind the symbol, is painted
// here with the kit's texture helpers rather than with GTK's rounded
// background and recoloured symbol, two more shaders on the first frame.
void WorkspaceChrome::paintWindowControls(GtkSnapshot* snapshot) {
  // Walks the controls' widget trees depth first with an explicit stack, starting only from mapped
  // controls, to find every mapped button.
  std::vector<GtkWidget*> pending;
  for (auto* controls : {controls_, endControls_})
    if (controls && controls->get_mapped()) pending.push_back(GTK_WIDGET(controls->gobj()));
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
      pending.push_back(child);
    // Children are pushed before this test, so the subtree of a non-button is still searched.
    if (!GTK_IS_BUTTON(widget) || !gtk_widget_get_mapped(widget)) continue;
    // GTK's own drawing of the button no longer changes under the pointer:
    // its state changes redraw the header (until the header goes).
    if (!g_object_get_data(G_OBJECT(widget), "mrf-chrome-redraws")) {
      g_object_set_data(G_OBJECT(widget), "mrf-chrome-redraws", GINT_TO_POINTER(1));
      g_signal_connect_object(widget, "state-flags-changed",
                              G_CALLBACK(+[](GtkWidget*, GtkStateFlags, gpointer chrome) {
                                gtk_widget_queue_draw(GTK_WIDGET(chrome));
                              }),
                              gobj(), GConnectFlags(0));
    }
    graphene_rect_t bounds;
    // Bounds are taken in the chrome's coordinates, matching the snapshot being drawn; a button
    // that cannot be placed is skipped.
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(gobj()), &bounds)) continue;
    GdkRGBA colour;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &colour);
    const GtkStateFlags state = gtk_widget_get_state_flags(widget);
    GdkRGBA circle = colour;
    // Example: a text colour of alpha 1 gives a circle of alpha 0.22 while pressed, 0.18 under the
    // pointer and 0.1 otherwise; pressed wins when both flags are set.
    circle.alpha *= (state & GTK_STATE_FLAG_ACTIVE) ? 0.22f : (state & GTK_STATE_FLAG_PRELIGHT) ? 0.18f : 0.1f;
    // A radius of half the shorter side makes a square button a full circle.
    QuietUI::appendRoundedFill(snapshot, bounds, std::min(bounds.size.width, bounds.size.height) / 2, {circle},
                               get_scale_factor());
    GtkWidget* image = gtk_button_get_child(GTK_BUTTON(widget));
    // Only buttons whose child is a named-icon image get a symbol; their circle has already been
    // drawn.
    if (!GTK_IS_IMAGE(image) || !gtk_image_get_icon_name(GTK_IMAGE(image))) continue;
    graphene_rect_t at;
    if (!gtk_widget_compute_bounds(image, GTK_WIDGET(gobj()), &at)) continue;
    const int size = windowSymbolSize;
    // The theme's symbol as the build rendered it; a theme it did not render
    // (or a size) is looked up as GTK would.
    const std::string iconName = gtk_image_get_icon_name(GTK_IMAGE(image));
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget));
    Glib::RefPtr<Gdk::Paintable> icon;
    // The build's own rendering of the theme's symbol is tried first, and the theme name string is
    // freed right after.
    if (char* themeName = gtk_icon_theme_get_theme_name(theme)) {
      icon = QuietUI::windowSymbol(themeName, iconName, size, get_scale_factor());
      g_free(themeName);
    }
    if (!icon) {
      // When that gives nothing, the icon theme is asked for the same name at the same size, scale
      // and text direction.
      if (GtkIconPaintable* looked = gtk_icon_theme_lookup_icon(theme, iconName.c_str(), nullptr, size, get_scale_factor(),
                                                                gtk_widget_get_direction(widget), GtkIconLookupFlags(0)))
        icon = Glib::wrap(GDK_PAINTABLE(looked));
    }
    if (!icon) continue;
    gtk_snapshot_save(snapshot);
    // Centres the symbol in the image's bounds: a 16 px image gives an offset of 3 px on each axis
    // for the 10 px symbol.
    graphene_point_t origin = GRAPHENE_POINT_INIT(at.origin.x + (at.size.width - size) / 2,
                                                  at.origin.y + (at.size.height - size) / 2);
    gtk_snapshot_translate(snapshot, &origin);
    // The symbol is tinted with the button's text colour at its full alpha, unlike the faded
    // circle.
    QuietUI::appendTinted(snapshot, icon->gobj(), size, size, {colour.red, colour.green, colour.blue, colour.alpha});
    gtk_snapshot_restore(snapshot);
  }
}

// Drawing order: surface fill, a half-pixel separator along the bottom edge, the handle with its
// items, and the painted window controls on top.
void WorkspaceChrome::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("WorkspaceChrome::draw");
  const QuietAppearance appearance = QuietUI::effectiveAppearance(*this);
  const float width = float(get_width());
  const float height = float(get_height());
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
  const GdkRGBA surface = crgba(QuietPalette::surface().resolve(appearance));
  gtk_snapshot_append_color(snapshot->gobj(), &surface, &bounds);
  graphene_rect_t edge = GRAPHENE_RECT_INIT(0, height - 0.5f, width, 0.5f);
  const GdkRGBA separator = crgba(QuietPalette::separator().resolve(appearance).withAlpha(0.35));
  gtk_snapshot_append_color(snapshot->gobj(), &separator, &edge);
  snapshot_child(handle_, snapshot);
  paintWindowControls(snapshot->gobj());
}

// ---- QuietSurfaceStack ------------------------------------------------------

QuietSurfaceStack::QuietSurfaceStack(Gtk::Orientation orientation)
    : Glib::ObjectBase("MrfQuietSurfaceStack"), box_(orientation, 0) {
  QuietUI::signalAppearanceChanged();
  set_overflow(Gtk::Overflow::HIDDEN);
  box_.set_parent(*this);
  // On destroy, children are unparented from the C side, as in the chrome.
  signal_destroy().connect([this] {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
  });
}

// box_ is unparented only while the C widget is alive and still holds it.
QuietSurfaceStack::~QuietSurfaceStack() {
  if (GTK_IS_WIDGET(gobj()) && box_.get_parent()) box_.unparent();
}

// An unchanged value returns early, so no refresh or redraw is queued.
void QuietSurfaceStack::setBordered(bool value) {
  if (bordered_ == value) return;
  bordered_ = value;
  refreshSurface();
}

void QuietSurfaceStack::setEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  refreshSurface();
}

void QuietSurfaceStack::setEdgeInsets(double top, double left, double bottom, double right) {
  insetTop_ = top;
  insetLeft_ = left;
  insetBottom_ = bottom;
  insetRight_ = right;
  queue_resize();
}

void QuietSurfaceStack::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  queue_draw();
}

// Recomputes the cached colours and border width from the effective appearance; drawing only reads
// these. Example: bordered with a search control gives a 1 px border, red at 0.55 while editing;
// bordered without one gives 0.5 px in the separator colour; unbordered gives none.
void QuietSurfaceStack::refreshSurface() {
  checkMainThread("QuietSurfaceStack::refreshSurface");
  // Marks the cache as filled, so snapshot no longer refreshes on its own.
  layerBacked_ = true;
  const QuietAppearance appearance = QuietUI::effectiveAppearance(*this);
  background_ = QuietUI::rgba(QuietPalette::surface().resolve(appearance));
  borderColor_ = (searchControl_ && editing_) ? QuietUI::rgba(QuietPalette::red().resolve(appearance).withAlpha(0.55))
                                              : QuietUI::rgba(QuietPalette::separator().resolve(appearance));
  borderWidth_ = !bordered_ ? 0.0 : (searchControl_ ? 1.0 : 0.5);
  ++refreshes_;
  queue_draw();
  // Each direct child of the box is queued for drawing as well.
  for (auto* child = box_.get_first_child(); child; child = child->get_next_sibling()) child->queue_draw();
}

// The surface is recomputed whenever the stack joins a root, where the effective appearance is
// read again.
void QuietSurfaceStack::root_vfunc() {
  Gtk::Widget::root_vfunc();
  refreshSurface();
}

// Uses the box's request mode, since measure passes its for_size on to the box.
Gtk::SizeRequestMode QuietSurfaceStack::get_request_mode_vfunc() const {
  return const_cast<Gtk::Box&>(box_).get_request_mode();
}

void QuietSurfaceStack::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                                      int& minimum_baseline, int& natural_baseline) const {
  minimum_baseline = natural_baseline = -1;
  // along is the inset total in the measured direction, across the total in the other; for_size is
  // reduced by across before it reaches the box. Example: measuring height for width 200 with left
  // and right insets of 8 asks the box for width 184, then adds top plus bottom to its answer.
  const double along = orientation == Gtk::Orientation::HORIZONTAL ? insetLeft_ + insetRight_ : insetTop_ + insetBottom_;
  const double across = orientation == Gtk::Orientation::HORIZONTAL ? insetTop_ + insetBottom_ : insetLeft_ + insetRight_;
  // -1, meaning no constraint, passes through unchanged; a constraint smaller than the insets
  // becomes 0.
  int inner = for_size < 0 ? -1 : std::max(0, for_size - static_cast<int>(std::lround(across)));
  int min = 0, nat = 0, minBase = -1, natBase = -1;
  const_cast<Gtk::Box&>(box_).measure(orientation, inner, min, nat, minBase, natBase);
  minimum = min + static_cast<int>(std::lround(along));
  natural = nat + static_cast<int>(std::lround(along));
}

// The box gets the allocation minus the rounded insets, never negative: with width 100 and insets
// of 8 left and 12 right, it sits at x 8 with width 80.
void QuietSurfaceStack::size_allocate_vfunc(int width, int height, int) {
  const int x = static_cast<int>(std::lround(insetLeft_));
  const int y = static_cast<int>(std::lround(insetTop_));
  const int w = std::max(0, width - x - static_cast<int>(std::lround(insetRight_)));
  const int h = std::max(0, height - y - static_cast<int>(std::lround(insetBottom_)));
  box_.size_allocate(Gtk::Allocation(x, y, w, h), -1);
}

void QuietSurfaceStack::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("QuietSurfaceStack::draw");
  // Fills the cache on the first draw if no refresh has happened yet.
  if (!layerBacked_) refreshSurface();
  GtkSnapshot* s = snapshot->gobj();
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
  GskRoundedRect shape;
  // The radius is capped at half the shorter side: a radius of 20 on a 30 px tall stack draws as
  // 15, a pill.
  const float radius = float(std::min<double>(cornerRadius_, std::min(get_width(), get_height()) / 2.0));
  gsk_rounded_rect_init_from_rect(&shape, &bounds, radius);
  // The fill and the box's children are clipped to the rounded shape; the border is appended after
  // the pop, so it is not clipped.
  gtk_snapshot_push_rounded_clip(s, &shape);
  gtk_snapshot_append_color(s, background_.gobj(), &bounds);
  snapshot_child(box_, snapshot);
  gtk_snapshot_pop(s);
  if (borderWidth_ > 0) {
    const float w = float(borderWidth_);
    const float widths[4] = {w, w, w, w};
    const GdkRGBA colors[4] = {*borderColor_.gobj(), *borderColor_.gobj(), *borderColor_.gobj(), *borderColor_.gobj()};
    gtk_snapshot_append_border(s, &shape, widths, colors);
  }
}

// ---- WorkspaceKeywordButton -------------------------------------------------

WorkspaceKeywordButton::WorkspaceKeywordButton() = default;

// An unchanged value returns early without a redraw.
void WorkspaceKeywordButton::setShowsSearchBackground(bool value) {
  if (showsSearchBackground_ == value) return;
  showsSearchBackground_ = value;
  queue_draw();
}

void WorkspaceKeywordButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("WorkspaceKeywordButton::draw");
  // The faint label-colour fill, alpha 0.045 with radius 8, goes beneath the button's own drawing,
  // which paintButton appends after it.
  if (showsSearchBackground_) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
    const GdkRGBA color =
        crgba(QuietPalette::label().resolve(QuietUI::effectiveAppearance(*this)).withAlpha(0.045));
    QuietUI::appendRoundedFill(snapshot->gobj(), bounds, 8, {color}, get_scale_factor());
  }
  paintButton(snapshot);
}

}  // namespace mrf
