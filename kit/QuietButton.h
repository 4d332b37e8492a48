#pragma once
// The painted push button in six styles. Main thread only.
#include "kit/QuietAppearanceAware.h"
#include "kit/QuietButtonLayout.h"
#include "kit/QuietPalette.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mrf {

// The painted push button.
class QuietButton : public Gtk::Widget, public QuietAppearanceAware {
 public:
  using Style = QuietButtonStyle;

  QuietButton();
  ~QuietButton() override;

  // Titled-button factory: a managed button with that title and action.
  static QuietButton* withTitle(const Glib::ustring& title, std::function<void()> action = {});

  // Own fields (virtual accessors so subclasses and callers dispatch alike).
  virtual bool invertsOnHover() const { return invertsOnHover_; }
  virtual void setInvertsOnHover(bool value);
  virtual Style quietStyle() const { return quietStyle_; }
  virtual void setQuietStyle(Style style) { quietStyle_ = style; }
  virtual QuietLineBreakMode titleLineBreakMode() const { return titleLineBreakMode_; }
  virtual void setTitleLineBreakMode(QuietLineBreakMode mode);
  virtual bool secondary() const { return secondary_; }
  virtual void setSecondary(bool value);
  virtual const std::function<void(int)>& onMove() const { return onMove_; }
  virtual void setOnMove(std::function<void(int)> handler) { onMove_ = std::move(handler); }

  // Standard button properties the painter reads.
  const Glib::ustring& title() const { return title_; }
  void setTitle(const Glib::ustring& title);
  const Glib::RefPtr<Gdk::Paintable>& image() const { return image_; }
  void setImage(const Glib::RefPtr<Gdk::Paintable>& image);
  QuietImagePosition imagePosition() const { return imagePosition_; }
  void setImagePosition(QuietImagePosition position);
  QuietTextAlignment alignment() const { return alignment_; }
  void setAlignment(QuietTextAlignment alignment);
  bool isOn() const { return on_; }
  void setOn(bool on);
  // A toggle button flips its state on every click before the action runs.
  bool toggles() const { return toggles_; }
  void setToggles(bool toggles) { toggles_ = toggles; }
  bool isEnabled() const { return get_sensitive(); }
  void setEnabled(bool enabled);
  bool isHighlighted() const { return highlighted_; }
  void highlight(bool flag);
  const std::optional<Pango::FontDescription>& font() const { return font_; }
  void setFont(const std::optional<Pango::FontDescription>& font);
  const std::optional<QuietDynamicColor>& contentTintColor() const { return contentTint_; }
  void setContentTintColor(const std::optional<QuietDynamicColor>& color);

  // Identity and accessibility.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(const std::string& identifier);
  const Glib::ustring& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(const Glib::ustring& label);
  const std::optional<Glib::ustring>& accessibilityValue() const { return accessibilityValue_; }
  void setAccessibilityValue(const std::optional<Glib::ustring>& value);
  void setToolTip(const Glib::ustring& tip) { set_tooltip_text(tip); }

  // Target and action: what a click sends.
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  bool hasAction() const { return static_cast<bool>(action_); }
  // Clicks as the user would: toggles when it toggles, then sends the action.
  // Does nothing when disabled.
  void performClick();
  // Emitted after every click's action ran.
  sigc::signal<void()>& signalClicked() { return clicked_; }

  // A fixed size, like width and height constraints (none = intrinsic).
  void setFixedSize(std::optional<int> width, std::optional<int> height);

  // Intrinsic size by the kit's rule.
  QuietSize intrinsicContentSize() const;
  // Builds the plan the painter draws, for the current state and allocation.
  QuietButtonPaintPlan paintPlan() const;

  bool isHovering() const { return hovering_; }
  bool isTrackingPress() const { return trackingPress_; }

  // Key handling by GDK keyval (arrows move, Return/space/KP_Enter click);
  // returns whether the key was consumed. `repeat` marks auto-repeat.
  bool handleKey(guint keyval, bool repeat);

  void viewDidChangeEffectiveAppearance() override { queue_draw(); }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  // Paints the whole button; subclasses paint their backgrounds first.
  void paintButton(const Glib::RefPtr<Gtk::Snapshot>& snapshot);

  Glib::RefPtr<Pango::Layout> titleLayout() const;
  void root_vfunc() override;
  void unroot_vfunc() override;

 private:
  void installControllers();
  sigc::connection focusVisibleWatch_;
  void sendAction();

  bool invertsOnHover_ = false;
  Style quietStyle_ = Style::toolbar;
  QuietLineBreakMode titleLineBreakMode_ = QuietLineBreakMode::byTruncatingTail;
  bool secondary_ = false;
  std::function<void(int)> onMove_;
  bool hovering_ = false;
  bool trackingPress_ = false;
  Glib::RefPtr<Gtk::EventControllerMotion> tracking_;

  Glib::ustring title_;
  Glib::RefPtr<Gdk::Paintable> image_;
  QuietImagePosition imagePosition_ = QuietImagePosition::imageLeading;
  QuietTextAlignment alignment_ = QuietTextAlignment::center;
  bool on_ = false;
  bool toggles_ = false;
  bool highlighted_ = false;
  std::optional<Pango::FontDescription> font_;
  std::optional<QuietDynamicColor> contentTint_;
  std::string identifier_;
  Glib::ustring accessibilityLabel_;
  std::optional<Glib::ustring> accessibilityValue_;
  std::function<void()> action_;
  sigc::signal<void()> clicked_;
  std::optional<int> fixedWidth_;
  std::optional<int> fixedHeight_;
  std::vector<guint> pressedKeys_;
  // Cleared when the button goes: an action may tear down the view holding it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mrf
