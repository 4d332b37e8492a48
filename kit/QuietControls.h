#pragma once
// The control kit: self-painted buttons in six styles, the click-through stack of
// floating buttons, the top-down panel column and the opaque surface, with the
// three dynamic colours and the symbol-image cache. Main thread only.
#include "kit/QuietButtonLayout.h"
#include "kit/QuietPalette.h"

#include <gtkmm.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mrf {

class QuietButton;

// Kit-wide helpers; never instantiated.
struct QuietUI {
  QuietUI() = delete;

  static const QuietDynamicColor& red() { return QuietPalette::red(); }
  static const QuietDynamicColor& surface() { return QuietPalette::surface(); }
  static const QuietDynamicColor& well() { return QuietPalette::well(); }
  // A colour that is the same in both appearances (white content tints and such).
  static QuietDynamicColor fixed(const QuietRGBA& rgba);

  // The appearance a widget is drawn in: the nearest forced appearance on it or
  // an ancestor (setAppearance), else the application's (platform Appearance).
  static QuietAppearance effectiveAppearance(const Gtk::Widget& widget);
  // Forces (or with none, clears) the appearance of a widget and its subtree and
  // re-resolves the colours there.
  static void setAppearance(Gtk::Widget& widget, std::optional<QuietAppearance> appearance);
  static std::optional<QuietAppearance> forcedAppearance(const Gtk::Widget& widget);
  static Gdk::RGBA resolve(const QuietDynamicColor& color, const Gtk::Widget& widget);
  static Gdk::RGBA rgba(const QuietRGBA& color);

  // Re-resolves dynamic colours in a subtree: kit views refresh their surfaces,
  // every widget is redrawn. Runs over every toplevel when the application's
  // appearance changes.
  static void propagateAppearance(Gtk::Widget& root);
  // Emitted after the application's appearance changed and every toplevel was
  // refreshed.
  static sigc::signal<void()>& signalAppearanceChanged();

  // Accessibility settings the painter honours (GtkSettings gtk-enable-animations
  // off counts as reduced motion; a high-contrast theme as increased contrast).
  static bool reducedMotion();
  static bool increasedContrast();
  static void overrideAccessibility(std::optional<bool> reducedMotion, std::optional<bool> increasedContrast);

  // Folder of our symbolic icons ("<name>-symbolic.svg"). Defaults to the
  // bundle's Contents/Resources/icons; added to the display's icon theme.
  static void setSymbolFolder(const std::filesystem::path& folder);
  static std::filesystem::path symbolFolder();

  // The symbol `name` at `size` points, from the symbol cache; none when we
  // have no such symbol (nothing is cached then).
  static Glib::RefPtr<Gdk::Paintable> symbol(const std::string& name, double size);
  // Gives a button the kit's plain look; with a symbol name, also its image
  // (which may be none, clearing it).
  static void configure(QuietButton& button, const std::optional<std::string>& symbol = std::nullopt, double size = 15);

  // Drawing helpers that keep to the renderer's plain texture shader, so a
  // window's first frame prepares as few shaders as it can (each costs a
  // compile where the GPU is emulated):
  // `colours` painted in turn over a rectangle with round corners, drawn from
  // a cached texture at the widget's `scale`;
  static void appendRoundedFill(GtkSnapshot* snapshot, const graphene_rect_t& rect, double radius,
                                const std::vector<GdkRGBA>& colours, int scale);
  // `image` at width × height, every pixel in `colour` with the image's
  // coverage times the colour's alpha (from a tinted copy of the image's
  // texture, kept with that texture).
  static void appendTinted(GtkSnapshot* snapshot, GdkPaintable* image, double width, double height,
                           const QuietRGBA& colour);

  // System font of the kit (size in points; weight as Pango weight).
  static Pango::FontDescription systemFont(double size, Pango::Weight weight = Pango::Weight::NORMAL);
  static Pango::FontDescription monospacedFont(double size);

  // Cache introspection for tests and diagnostics.
  static std::size_t cachedSymbolCount();
  static bool isSymbolCached(const std::string& name, double size);
  static std::size_t symbolQueries();  // lookups that reached the icon folder
  static void clearSymbolCache();
  static std::size_t cachedSymbolBytes();
  static std::size_t cachedFillCount();
  static std::size_t cachedFillBytes();

  // Limits of the symbol and fill caches, in entries and in the bytes of their pixels.
  static constexpr std::size_t symbolCacheLimit = 64;
  static constexpr std::size_t symbolCacheBytes = 4 * 1024 * 1024;
  static constexpr std::size_t fillCacheLimit = 256;
  static constexpr std::size_t fillCacheBytes = 8 * 1024 * 1024;
};

// Kit views that hold resolved colours implement this to re-apply them.
class QuietAppearanceAware {
 public:
  virtual ~QuietAppearanceAware() = default;
  virtual void viewDidChangeEffectiveAppearance() = 0;
};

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

// Floating pill button over the web view; scroll-wheel events go to `onScroll`.
class QuietFloatingButton : public QuietButton {
 public:
  QuietFloatingButton();
  static QuietFloatingButton* withTitle(const Glib::ustring& title, std::function<void()> action = {});

  // Receives the scroll deltas (GDK units) instead of the button; none lets them pass.
  const std::function<void(double, double)>& onScroll() const { return onScroll_; }
  void setOnScroll(std::function<void(double dx, double dy)> handler) { onScroll_ = std::move(handler); }
  // Hands a scroll to onScroll; false when none is set.
  bool scrollWheel(double dx, double dy);

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  std::function<void(double, double)> onScroll_;
};

// Button whose action is its own `invoke`, which calls `handler`.
class QuietActionButton : public QuietButton {
 public:
  QuietActionButton();
  static QuietActionButton* withTitle(const Glib::ustring& title);

  const std::function<void()>& handler() const { return handler_; }
  void setHandler(std::function<void()> handler);
  void invoke();

 private:
  std::function<void()> handler_;
};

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

// Top-down column of panel rows.
class QuietColumn : public Gtk::Box {
 public:
  explicit QuietColumn(int spacing = 0);
};

// A label whose colour and font follow the kit's dynamic colours (secondary
// label colour and such) in the appearance of the view it sits in.
class QuietLabel : public Gtk::Label, public QuietAppearanceAware {
 public:
  explicit QuietLabel(const Glib::ustring& text = {});
  void setTextColor(const std::optional<QuietDynamicColor>& color);
  const std::optional<QuietDynamicColor>& textColor() const { return color_; }
  void setFont(const std::optional<Pango::FontDescription>& font);
  void viewDidChangeEffectiveAppearance() override { applyAttributes(); }

 protected:
  void root_vfunc() override;

 private:
  void applyAttributes();
  std::optional<QuietDynamicColor> color_;
  std::optional<Pango::FontDescription> font_;
};

// An image view that fits a paintable (a symbol) into its bounds, keeping its
// aspect, tinted with a dynamic colour in the view's appearance (none draws the
// image as it is).
class QuietImageView : public Gtk::Widget, public QuietAppearanceAware {
 public:
  QuietImageView();
  void setImage(const Glib::RefPtr<Gdk::Paintable>& image);
  const Glib::RefPtr<Gdk::Paintable>& image() const { return image_; }
  void setTint(const std::optional<QuietDynamicColor>& tint);
  void setSize(int width, int height);
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(const std::string& identifier);
  void viewDidChangeEffectiveAppearance() override { queue_draw(); }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Glib::RefPtr<Gdk::Paintable> image_;
  std::optional<QuietDynamicColor> tint_;
  int width_ = 16;
  int height_ = 16;
  std::string identifier_;
};

// Opaque view filled with QuietSurface. Children fill it and place themselves
// with their own alignment and margins (a bin layout).
class QuietSurface : public Gtk::Widget, public QuietAppearanceAware {
 public:
  QuietSurface();
  ~QuietSurface() override;

  void append(Gtk::Widget& child);
  void remove(Gtk::Widget& child);
  bool isOpaque() const { return true; }

  void viewDidChangeEffectiveAppearance() override;

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
};

}  // namespace mrf
