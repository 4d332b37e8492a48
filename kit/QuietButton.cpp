/*
 * Draws a push button entirely by snapshot from a plan built by QuietButtonLayout, and keeps its
 * interaction state from four event controllers. Motion, click, key and focus controllers update
 * hovering_, trackingPress_ and pressedKeys_ and queue redraws; a primary release inside the
 * bounds after a claimed press, or Return, space or an Enter key, goes to performClick, which
 * toggles, sends the action and then emits clicked only if the button still lives. Size comes from
 * intrinsicContentSize unless a fixed size is set, and paintPlan gathers every input the layout
 * needs. The destructor removes the widget's controllers so no handler runs on a destroyed object.
 */
#include "kit/QuietButton.h"

#include "kit/QuietAccessibility.h"
#include "kit/QuietKitInternal.h"
#include "kit/QuietUI.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace mrf {

using kit_internal::checkMainThread;
using kit_internal::ensureAppearanceHook;
using kit_internal::grect;
using kit_internal::crgba;

// Every handler connected with `this` is tracked (sigc::track_obj), so it ends
// with the button: GTK may keep the widget itself alive past its C++ object
// (a window keeps its focus widget), and a focus-leave then must find nothing.

QuietButton::QuietButton() : Glib::ObjectBase("MrfQuietButton") {
  ensureAppearanceHook();
  set_focusable(true);
  // A mouse click does not move keyboard focus onto the button.
  set_focus_on_click(false);
  set_overflow(Gtk::Overflow::HIDDEN);
  // The role is set here, before the widget is first shown, which is when a role can still change.
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr);
  installControllers();
}

QuietButton::~QuietButton() {
  *alive_ = false;
  // This connection captures `this` and is not tracked, so it is ended by hand first.
  focusVisibleWatch_.disconnect();
  // The handlers end here, before the members they use: taking the widget out
  // of its parent below still emits focus-leave, and a window may keep the
  // widget itself alive as its focus.
  if (!gobj() || !GTK_IS_WIDGET(gobj())) return;
  // The controllers are collected before removal because the observed list model is live and would
  // shrink under the loop; each item carries a reference from g_list_model_get_item, released
  // after removal.
  std::vector<GtkEventController*> controllers;
  GListModel* list = gtk_widget_observe_controllers(GTK_WIDGET(gobj()));
  for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(list, i));
    controllers.push_back(controller);
  }
  g_object_unref(list);
  for (auto* controller : controllers) {
    gtk_widget_remove_controller(GTK_WIDGET(gobj()), controller);
    g_object_unref(controller);
  }
}

// The ring follows the window's focus-visible state, so it shows while the
// keyboard is used and not merely because a button got the initial focus.
void QuietButton::root_vfunc() {
  Gtk::Widget::root_vfunc();
  // Re-rooting into another window drops the old watch before connecting the new one; a root that
  // is not a Gtk::Window leaves no watch.
  focusVisibleWatch_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
    focusVisibleWatch_ = window->property_focus_visible().signal_changed().connect([this] { queue_draw(); });
}

void QuietButton::unroot_vfunc() {
  // Disconnected before the base class unroots, so no redraw is queued for a window the button is
  // leaving.
  focusVisibleWatch_.disconnect();
  Gtk::Widget::unroot_vfunc();
}

QuietButton* QuietButton::withTitle(const Glib::ustring& title, std::function<void()> action) {
  // Managed, so the parent it is added to owns it.
  auto* button = Gtk::make_managed<QuietButton>();
  button->setTitle(title);
  button->setAction(std::move(action));
  return button;
}

void QuietButton::installControllers() {
  // Kept as a member; the other controllers are held only by the widget.
  tracking_ = Gtk::EventControllerMotion::create();
  tracking_->signal_enter().connect(sigc::track_obj([this](double, double) {
    checkMainThread("QuietButton::mouseEntered");
    hovering_ = true;
    queue_draw();
  }, *this));
  tracking_->signal_leave().connect(sigc::track_obj([this] {
    checkMainThread("QuietButton::mouseExited");
    hovering_ = false;
    queue_draw();
  }, *this));
  add_controller(tracking_);

  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  // A press on a disabled button is not claimed and leaves trackingPress_ false, so its release
  // does nothing here.
  click->signal_pressed().connect(sigc::track_obj([this, gesture = click.get()](int, double, double) {
    checkMainThread("QuietButton::mouseDown");
    if (!isEnabled()) return;
    // Claiming the sequence makes other gestures on the event's path give it up.
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    trackingPress_ = true;
    queue_draw();
  }, *this));
  click->signal_released().connect(sigc::track_obj([this](int, double x, double y) {
    const bool wasTracking = trackingPress_;
    trackingPress_ = false;
    queue_draw();
    // A release counts only when this button took the press and the pointer is still inside: on a
    // 100 by 24 button, releasing at x 120 just redraws.
    if (wasTracking && x >= 0 && y >= 0 && x < get_width() && y < get_height()) performClick();
  }, *this));
  // A cancelled sequence ends the press without a click.
  click->signal_cancel().connect(sigc::track_obj([this](Gdk::EventSequence*) {
    trackingPress_ = false;
    queue_draw();
  }, *this));
  add_controller(click);

  auto keys = Gtk::EventControllerKey::create();
  // A second press of a keyval with no release in between is taken as auto-repeat, so holding
  // Return clicks once. Connected to run before the default handler.
  keys->signal_key_pressed().connect(sigc::track_obj(
      [this](guint keyval, guint, Gdk::ModifierType) {
        checkMainThread("QuietButton::keyDown");
        const bool repeat = std::find(pressedKeys_.begin(), pressedKeys_.end(), keyval) != pressedKeys_.end();
        if (!repeat) pressedKeys_.push_back(keyval);
        return handleKey(keyval, repeat);
      }, *this),
      false);
  keys->signal_key_released().connect(sigc::track_obj([this](guint keyval, guint, Gdk::ModifierType) {
    // Removes every copy of the keyval, so the next press counts as new.
    pressedKeys_.erase(std::remove(pressedKeys_.begin(), pressedKeys_.end(), keyval), pressedKeys_.end());
  }, *this));
  add_controller(keys);

  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect(sigc::track_obj([this] { queue_draw(); }, *this));
  focus->signal_leave().connect(sigc::track_obj([this] {
    // Held keys are forgotten because their releases go to the newly focused widget; otherwise the
    // next press of the same key after refocus would count as a repeat.
    pressedKeys_.clear();
    queue_draw();
  }, *this));
  add_controller(focus);
}

// Arrow keys are consumed even with no onMove handler and even when disabled; the Enter and space
// keys are declined when disabled and, on repeat, consumed without clicking.
bool QuietButton::handleKey(guint keyval, bool repeat) {
  switch (keyval) {
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      // Right and Down, main or keypad, move by +1; Left and Up by -1.
      if (onMove()) onMove()(+1);
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      if (onMove()) onMove()(-1);
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_space:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (!isEnabled()) return false;
      if (!repeat) performClick();
      return true;
    default:
      return false;
  }
}

// The toggle comes before the action so the action reads the new state.
void QuietButton::performClick() {
  if (!isEnabled()) return;
  if (toggles_) setOn(!on_);
  // This copy of alive_ outlives the button if the action destroys it; the destructor sets it
  // false and clicked is then skipped.
  const auto alive = alive_;
  sendAction();
  if (*alive) clicked_.emit();
}

void QuietButton::sendAction() {
  if (action_) {
    auto action = action_;  // the action may replace itself
    action();
  }
}

// Setters that affect only painting queue a draw; those that change the measured size queue a
// resize.
void QuietButton::setInvertsOnHover(bool value) {
  if (invertsOnHover_ == value) return;
  invertsOnHover_ = value;
  queue_draw();
}

void QuietButton::setTitleLineBreakMode(QuietLineBreakMode mode) {
  titleLineBreakMode_ = mode;
  queue_draw();
}

void QuietButton::setSecondary(bool value) {
  secondary_ = value;
  queue_draw();
}

void QuietButton::setTitle(const Glib::ustring& title) {
  // The title also becomes the accessible fallback name, and a resize is queued because the
  // intrinsic width depends on it.
  if (title_ == title) return;
  title_ = title;
  QuietAccessibility::setFallbackName(*this, title);
  queue_resize();
}

void QuietButton::setImage(const Glib::RefPtr<Gdk::Paintable>& image) {
  if (image_ == image) return;
  image_ = image;
  queue_resize();
}

void QuietButton::setImagePosition(QuietImagePosition position) {
  if (imagePosition_ == position) return;
  imagePosition_ = position;
  queue_resize();
}

void QuietButton::setAlignment(QuietTextAlignment alignment) {
  alignment_ = alignment;
  queue_draw();
}

void QuietButton::setOn(bool on) {
  // Changing the state here sends no action and emits nothing.
  if (on_ == on) return;
  on_ = on;
  QuietAccessibility::setOn(*this, on);
  queue_draw();
}

void QuietButton::setEnabled(bool enabled) {
  // Press and hover are cleared so a later re-enabled button does not draw pressed or hovered;
  // hovering_ returns only with the next enter event.
  set_sensitive(enabled);
  if (!enabled) {
    trackingPress_ = false;
    hovering_ = false;
  }
  queue_draw();
}

void QuietButton::highlight(bool flag) {
  highlighted_ = flag;
  queue_draw();
}

void QuietButton::setFont(const std::optional<Pango::FontDescription>& font) {
  font_ = font;
  queue_resize();
}

void QuietButton::setContentTintColor(const std::optional<QuietDynamicColor>& color) {
  contentTint_ = color;
  queue_draw();
}

void QuietButton::setIdentifier(const std::string& identifier) {
  identifier_ = identifier;
  // The identifier doubles as the GTK widget name, usable as a CSS #name selector.
  set_name(identifier);
}

void QuietButton::setAccessibilityLabel(const Glib::ustring& label) {
  accessibilityLabel_ = label;
  QuietAccessibility::setLabel(*this, label);
}

void QuietButton::setAccessibilityValue(const std::optional<Glib::ustring>& value) {
  accessibilityValue_ = value;
  QuietAccessibility::setValue(*this, value);
}

void QuietButton::setFixedSize(std::optional<int> width, std::optional<int> height) {
  // An unset dimension goes back to the intrinsic measure.
  fixedWidth_ = width;
  fixedHeight_ = height;
  queue_resize();
}

Glib::RefPtr<Pango::Layout> QuietButton::titleLayout() const {
  // A new layout on every call, so width, ellipsis and alignment set while painting never affect
  // measurement; without a font the system font at 13 is used.
  auto layout = const_cast<QuietButton*>(this)->create_pango_layout(title_);
  layout->set_font_description(font_ ? *font_ : QuietUI::systemFont(13));
  // Line separators in the title show as glyphs instead of breaking the line.
  layout->set_single_paragraph_mode(true);
  return layout;
}

QuietSize QuietButton::intrinsicContentSize() const {
  double titleWidth = 0;
  // An image-only button or an empty title contributes no title width. Pango units are divided by
  // PANGO_SCALE (1024): 61440 units give 60 pixels.
  if (imagePosition_ != QuietImagePosition::imageOnly && !title_.empty()) {
    int w = 0, h = 0;
    titleLayout()->get_size(w, h);
    titleWidth = double(w) / PANGO_SCALE;
  }
  return QuietButtonLayout::intrinsicSize(static_cast<bool>(image_), imagePosition_, titleWidth);
}

// Width does not depend on height or the reverse, so measure_vfunc ignores for_size.
Gtk::SizeRequestMode QuietButton::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void QuietButton::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimum_baseline,
                                int& natural_baseline) const {
  checkMainThread("QuietButton::intrinsicContentSize");
  // The button reports no baseline.
  minimum_baseline = natural_baseline = -1;
  const QuietSize size = intrinsicContentSize();
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    if (fixedWidth_) {
      minimum = natural = *fixedWidth_;
    } else {
      // Rounded up so a fractional title is not cut. The minimum is capped at 32: natural 90 gives
      // minimum 32, natural 20 gives 20, so a parent can squeeze the title into truncation.
      natural = static_cast<int>(std::ceil(size.width));
      minimum = std::min(natural, 32);  // titles may be squeezed and truncate
    }
  } else {
    // Height is truncated rather than rounded up: 21.6 gives 21.
    minimum = natural = fixedHeight_ ? *fixedHeight_ : static_cast<int>(size.height);
  }
}

QuietButtonPaintPlan QuietButton::paintPlan() const {
  QuietButtonPaintInput in;
  in.style = quietStyle();
  in.bounds = {double(get_width()), double(get_height())};
  in.flipped = true;
  in.appearance = QuietUI::effectiveAppearance(*this);
  in.enabled = isEnabled();
  in.highlighted = highlighted_;
  in.trackingPress = trackingPress_;
  in.hovering = hovering_;
  in.on = on_;
  in.invertsOnHover = invertsOnHover();
  in.secondary = secondary();
  if (contentTint_) in.contentTint = contentTint_->resolve(in.appearance);
  in.increasedContrast = QuietUI::increasedContrast();
  in.reducedMotion = QuietUI::reducedMotion();
  auto* window = dynamic_cast<const Gtk::Window*>(get_root());
  // The ring needs focus and a window showing focus-visible; without a window root, focus alone is
  // enough.
  in.firstResponder = is_focus() && (!window || window->get_focus_visible());
  in.imagePosition = imagePosition_;
  in.hasImageObject = static_cast<bool>(image_);
  if (image_) {
    // An image with no intrinsic size is laid out as 16 by 16.
    in.imageSize = {image_->get_intrinsic_width() > 0 ? double(image_->get_intrinsic_width()) : 16.0,
                    image_->get_intrinsic_height() > 0 ? double(image_->get_intrinsic_height()) : 16.0};
  }
  in.titleNotEmpty = !title_.empty();
  // Measured whenever the title is non-empty, whatever the image position; the plan decides
  // whether it is drawn.
  if (in.titleNotEmpty) {
    int w = 0, h = 0;
    titleLayout()->get_size(w, h);
    in.titleWidth = double(w) / PANGO_SCALE;
    in.titleHeight = double(h) / PANGO_SCALE;
  }
  in.alignment = alignment_;
  return QuietButtonLayout::plan(in);
}

void QuietButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("QuietButton::draw");
  paintButton(snapshot);
}

void QuietButton::paintButton(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
  GtkSnapshot* snapshot = snapshotRef->gobj();
  // Layers are painted in order, fills, outline, image, title, check mark, focus ring, each over
  // the ones before.
  const QuietButtonPaintPlan plan = paintPlan();
  const QuietAppearance appearance = QuietUI::effectiveAppearance(*this);

  graphene_rect_t shapeRect = grect(plan.shape);
  if (!plan.fills.empty()) {
    std::vector<GdkRGBA> colours;
    for (const auto& fill : plan.fills) colours.push_back(crgba(fill));
    QuietUI::appendRoundedFill(snapshot, shapeRect, plan.radius, colours, get_scale_factor());
  }
  if (plan.outline) {
    // A 1-point stroke centred on the shape's edge.
    GskRoundedRect outer;
    // Outset by half a point with the radius grown to match, so the 1-wide border, drawn inside
    // its rect, runs from 0.5 outside the shape to 0.5 inside.
    graphene_rect_t outerRect = grect(plan.shape.insetBy(-0.5));
    gsk_rounded_rect_init_from_rect(&outer, &outerRect, float(plan.radius + 0.5));
    const float widths[4] = {1, 1, 1, 1};
    const GdkRGBA c = crgba(*plan.outline);
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(snapshot, &outer, widths, colors);
  }

  if (plan.image && image_) {
    // Tint: every pixel takes the content colour, keeping the image's coverage.
    QuietRGBA tint = plan.content;
    // The image alpha scales the content alpha: 0.8 times 0.5 draws at 0.4.
    tint.alpha = plan.content.alpha * plan.imageAlpha;
    gtk_snapshot_save(snapshot);
    // The tinted image is drawn at the origin, so it is translated to its box inside the saved
    // state.
    graphene_point_t origin = GRAPHENE_POINT_INIT(float(plan.image->x), float(plan.image->y));
    gtk_snapshot_translate(snapshot, &origin);
    QuietUI::appendTinted(snapshot, image_->gobj(), plan.image->width, plan.image->height, tint);
    gtk_snapshot_restore(snapshot);
  }

  if (plan.title) {
    auto layout = titleLayout();
    // Setting the width to the title box is what lets ellipsizing act; line break modes other than
    // the three truncations draw without an ellipsis.
    layout->set_width(static_cast<int>(plan.title->width * PANGO_SCALE));
    switch (titleLineBreakMode()) {
      case QuietLineBreakMode::byTruncatingTail: layout->set_ellipsize(Pango::EllipsizeMode::END); break;
      case QuietLineBreakMode::byTruncatingMiddle: layout->set_ellipsize(Pango::EllipsizeMode::MIDDLE); break;
      case QuietLineBreakMode::byTruncatingHead: layout->set_ellipsize(Pango::EllipsizeMode::START); break;
      default: layout->set_ellipsize(Pango::EllipsizeMode::NONE); break;
    }
    switch (plan.titleAlignment) {
      case QuietTextAlignment::center: layout->set_alignment(Pango::Alignment::CENTER); break;
      case QuietTextAlignment::right: layout->set_alignment(Pango::Alignment::RIGHT); break;
      default: layout->set_alignment(Pango::Alignment::LEFT); break;
    }
    gtk_snapshot_save(snapshot);
    graphene_rect_t clip = grect(*plan.title);
    // The clip box reaches 2 above and 2 below the title box.
    clip.origin.y -= 2;
    clip.size.height += 4;
    // A clip only where the glyphs reach past the title's box: each kind of
    // clip is one more shader for the renderer to prepare on a first frame.
    Pango::Rectangle ink, logical;
    layout->get_pixel_extents(ink, logical);
    const graphene_rect_t inked = GRAPHENE_RECT_INIT(float(plan.title->x + ink.get_x()), float(plan.title->y + ink.get_y()),
                                                     float(ink.get_width()), float(ink.get_height()));
    // Ink extents are relative to the layout origin, so they are shifted by the title origin
    // before the test; a clip is pushed only when ink leaves the grown box.
    const bool clipped = !graphene_rect_contains_rect(&clip, &inked);
    if (clipped) gtk_snapshot_push_clip(snapshot, &clip);
    graphene_point_t origin = GRAPHENE_POINT_INIT(float(plan.title->x), float(plan.title->y));
    gtk_snapshot_translate(snapshot, &origin);
    const GdkRGBA color = crgba(plan.content);
    gtk_snapshot_append_layout(snapshot, layout->gobj(), &color);
    // Popped only when pushed, keeping push and pop balanced inside the save and restore.
    if (clipped) gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
  }

  if (plan.checkMark) {
    // Three points stroked as one round-capped 1.5-wide path in palette red, on a cairo node
    // covering the whole button.
    const auto points = *plan.checkMark;
    const QuietRGBA red = QuietPalette::red().resolve(appearance);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
    // The cairo context from gtk_snapshot_append_cairo belongs to the caller and is destroyed once
    // the stroke is done.
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    cairo_set_source_rgba(cr, red.red, red.green, red.blue, red.alpha);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, points[0].x, points[0].y);
    cairo_line_to(cr, points[1].x, points[1].y);
    cairo_line_to(cr, points[2].x, points[2].y);
    cairo_stroke(cr);
    cairo_destroy(cr);
  }

  if (plan.focusRing) {
    GskRoundedRect ring;
    // Outset by 1 with a 2-wide border and the radius grown by 1, so the ring covers from 1
    // outside to 1 inside the planned ring rect.
    graphene_rect_t ringRect = grect(plan.focusRing->insetBy(-1));
    gsk_rounded_rect_init_from_rect(&ring, &ringRect, float(plan.focusRingRadius + 1));
    const float widths[4] = {2, 2, 2, 2};
    const GdkRGBA c = crgba(QuietPalette::keyboardFocusIndicator().resolve(appearance));
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(snapshot, &ring, widths, colors);
  }
}

}  // namespace mrf
