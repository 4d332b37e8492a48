/*
 * Builds keyboard-driven popover panels from rows, captions, choice groups and separators laid out
 * in one scrolling column. QuietPanelController creates its view lazily on the first view() call.
 * It keeps every focusable button in rows_ and every widget that follows the panel width in
 * fullWidth_, and sizes them all in fit(). The two subclasses fill the column from a model in
 * loadView() and then call fit() with a fixed width. Callbacks reach the panel through weak
 * pointers, so a row that outlives its panel does nothing. Dismiss, resize and action handlers are
 * copied before they are called.
 */
#include "workspace/PopoverPanelViews.h"

#include "platform/MainDispatch.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>

namespace mrf {

namespace {

// Only reports misuse through g_critical; the caller carries on.
void checkMainThread(const char* where) {
  if (!isMainThread()) g_critical("%s called off the main thread", where);
}

// A hairline between groups of rows, in the separator colour of its appearance.
class PanelSeparator : public Gtk::Widget {
 public:
  PanelSeparator() : Glib::ObjectBase("MrfQuietPanelSeparator") { set_margin_top(3); set_margin_bottom(3); }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override {
    minimum_baseline = natural_baseline = -1;
    // One pixel tall with no intrinsic width; its width comes from applyRowWidth, like the rows.
    minimum = natural = orientation == Gtk::Orientation::VERTICAL ? 1 : 0;
  }
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const QuietRGBA c = QuietPalette::separator().resolve(QuietUI::effectiveAppearance(*this));
    // The separator colour's alpha is strengthened by a factor of 1.4 and capped at 1, so 0.5
    // becomes 0.7.
    const GdkRGBA color{float(c.red), float(c.green), float(c.blue), float(std::min(1.0, c.alpha * 1.4))};
    // Inset by 4 on each side. Widths under 8 give a zero-width line rather than a negative
    // rectangle.
    graphene_rect_t line = GRAPHENE_RECT_INIT(4, 0, float(std::max(0, get_width() - 8)), 1);
    gtk_snapshot_append_color(snapshot->gobj(), &color, &line);
  }
};

double nowSeconds() {
  // Seconds since the epoch as a double, given to the focus model as the current time.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Focus the panel puts on a row itself is shown with its ring at once, as if the
// keyboard had put it there: the panel is keyboard-driven from the moment it opens.
void showFocus(Gtk::Widget& row) {
  if (auto* window = dynamic_cast<Gtk::Window*>(row.get_root())) window->set_focus_visible(true);
}

// Walks from the widget up to, but not including, stop, and returns true if any widget on the way
// is hidden. If stop is not an ancestor, the walk goes on to the root.
bool insideHidden(const Gtk::Widget& widget, const Gtk::Widget& stop) {
  for (const Gtk::Widget* w = &widget; w && w != &stop; w = w->get_parent())
    if (!w->get_visible()) return true;
  return false;
}

}  // namespace

// ---- QuietPanelController ---------------------------------------------------

QuietPanelController::QuietPanelController() : column_(static_cast<int>(QuietPanelModel::columnSpacing)) {}

QuietPanelController::~QuietPanelController() {
  // Only reports the problem; the destruction still happens on the calling thread.
  if (!isMainThread()) g_critical("QuietPanelController released off the main thread");
}

// Deletes at once on the main thread; otherwise it posts the delete there, where GTK widgets must
// be torn down.
void QuietPanelController::destroyOnMain(QuietPanelController* panel) {
  if (isMainThread()) {
    delete panel;
  } else {
    postToMain([panel] { delete panel; });
  }
}

QuietSurface& QuietPanelController::view() {
  // The flag is set before loadView, so a view() call made while loading does not load a second
  // time.
  if (!loaded_) {
    loaded_ = true;
    loadView();
  }
  return view_;
}

void QuietPanelController::loadView() {
  checkMainThread("QuietPanelController::loadView");
  view_.append(scroller_);
  scroller_.set_has_frame(false);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.set_overlay_scrolling(true);
  // The scroller does not grow with the column; fit() sets its height explicitly.
  scroller_.set_propagate_natural_height(false);
  scroller_.set_hexpand(true);
  scroller_.set_vexpand(true);
  column_.set_margin(static_cast<int>(QuietPanelModel::columnInset));
  column_.set_valign(Gtk::Align::START);
  scroller_.set_child(column_);
  // GTK wraps the non-scrollable column in a viewport, so focusing a row scrolls it into view.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller_.get_child())) viewport->set_scroll_to_focus(true);

  // Escape dismisses; Tab walks the rows in a ring (the key-view chain).
  auto keys = Gtk::EventControllerKey::create();
  // The capture phase lets the panel take Escape and Tab before the focused row handles the key
  // itself.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  // The controller lives on the view, which this panel owns.
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        if (keyval == GDK_KEY_Escape) {
          cancelOperation();
          return true;
        }
        if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) {
          // Shift+Tab usually arrives as ISO_Left_Tab; the Shift test covers Tab keys that arrive
          // with Shift held.
          const bool back = keyval == GDK_KEY_ISO_Left_Tab ||
                            (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
          QuietButton* focused = nullptr;
          // If the focused row is no longer visible, move() finds no start position and
          // QuietPanelModel::moveTarget chooses the target.
          for (auto* row : rows_)
            if (row->is_focus()) focused = row;
          if (!focused) {
            // With nothing focused yet, Tab in either direction goes to the first visible row.
            focusFirst();
          } else {
            move(focused, back ? -1 : 1);
          }
          return true;
        }
        // Other keys propagate on to the rows.
        return false;
      },
      false);
  view_.add_controller(keys);
}

void QuietPanelController::applyRowWidth(Gtk::Widget& widget) {
  // Sets the width only; the height stays free unless the widget is a button with a recorded row
  // height.
  widget.set_size_request(static_cast<int>(contentWidth_), -1);
  if (auto* button = dynamic_cast<QuietButton*>(&widget)) {
    // Only buttons made by row() carry this data, so other widgets keep a free height.
    const auto height = button->get_data("mrf-row-height");
    button->setFixedSize(static_cast<int>(contentWidth_),
                         height ? std::optional<int>(GPOINTER_TO_INT(height)) : std::nullopt);
  }
}

QuietActionButton* QuietPanelController::row(const std::string& title, const std::string& symbol, bool selected,
                                             Gtk::Box* stack, std::function<void()> action) {
  checkMainThread("QuietPanelController::row");
  auto* button = Gtk::make_managed<QuietActionButton>();
  button->setTitle(title);
  button->setQuietStyle(QuietButton::Style::row);
  button->setAlignment(QuietTextAlignment::left);
  button->setImagePosition(QuietImagePosition::imageLeading);
  QuietUI::configure(*button, symbol, 15);
  button->setOn(selected);
  button->setAccessibilityLabel(title);
  button->set_tooltip_text(title);
  button->setHandler(std::move(action));
  // Recorded so applyRowWidth can reapply the fixed height each time fit() changes the width.
  button->set_data("mrf-row-height", GINT_TO_POINTER(static_cast<int>(QuietPanelModel::rowHeight)));
  button->set_halign(Gtk::Align::START);
  // A row placed in a caller's stack is still width-managed and focusable like a column row.
  if (stack) stack->append(*button);
  else column_.append(*button);
  fullWidth_.push_back(button);
  applyRowWidth(*button);
  // weak_from_this is empty unless a shared_ptr owns the panel. Either way, the move callback does
  // nothing once the panel is gone.
  std::weak_ptr<QuietPanelController> weak = weak_from_this();
  button->setOnMove([weak, button](int offset) {
    if (auto panel = weak.lock()) panel->move(button, offset);
  });
  rows_.push_back(button);
  return button;
}

Gtk::Label* QuietPanelController::label(const std::string& text) {
  checkMainThread("QuietPanelController::label");
  auto* caption = Gtk::make_managed<QuietLabel>(text);
  caption->setFont(QuietUI::systemFont(11, Pango::Weight::MEDIUM));
  caption->setTextColor(QuietPalette::secondaryLabel());
  caption->set_ellipsize(Pango::EllipsizeMode::END);
  caption->set_tooltip_text(text);
  caption->set_xalign(0);
  caption->set_halign(Gtk::Align::START);
  caption->set_margin_start(4);
  caption->set_margin_top(4);
  caption->set_margin_bottom(2);
  caption->set_single_line_mode(true);
  column_.append(*caption);
  return caption;
}

void QuietPanelController::choices(const std::string& title,
                                   const std::vector<std::pair<std::string, std::string>>& options,
                                   const std::string& value, std::function<void(const std::string&)> action) {
  checkMainThread("QuietPanelController::choices");
  label(title);
  auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 3);
  stack->set_homogeneous(true);
  stack->set_halign(Gtk::Align::START);
  column_.append(*stack);
  fullWidth_.push_back(stack);
  applyRowWidth(*stack);
  // An empty option list still leaves the caption and an empty stack in the column.
  if (options.empty()) return;
  std::weak_ptr<QuietPanelController> weak = weak_from_this();
  // One shared copy of the action serves every option's handler.
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(action));
  for (const auto& [optionLabel, optionValue] : options) {
    auto* button = Gtk::make_managed<QuietActionButton>();
    button->setTitle(optionLabel);
    button->setQuietStyle(QuietButton::Style::text);
    QuietUI::configure(*button, std::nullopt, 15);
    button->setImage({});
    button->setImagePosition(QuietImagePosition::noImage);
    const bool on = optionValue == value;
    button->setOn(on);
    button->setAccessibilityLabel(title + "：" + optionLabel);
    button->setAccessibilityValue(Glib::ustring(QuietPanelModel::selectedValueText(on)));
    // The identifier ties the button to its group, which selectChoice later matches by prefix.
    button->setIdentifier(QuietPanelModel::choiceIdentifier(title, optionValue));
    button->setFixedSize(std::nullopt, static_cast<int>(QuietPanelModel::choiceHeight));
    button->set_hexpand(true);
    button->setOnMove([weak, button](int offset) {
      if (auto panel = weak.lock()) panel->move(button, offset);
    });
    // Pressing an option turns on only that button among the QuietButtons in its stack, then
    // reports the option's value.
    button->setHandler([weak, button, stack, shared, optionValue] {
      auto panel = weak.lock();
      if (!panel) return;
      for (auto* child = stack->get_first_child(); child; child = child->get_next_sibling()) {
        auto* choice = dynamic_cast<QuietButton*>(child);
        if (!choice) continue;
        const bool selected = choice == button;
        choice->setOn(selected);
        choice->setAccessibilityValue(Glib::ustring(QuietPanelModel::selectedValueText(selected)));
        choice->queue_draw();
      }
      if (*shared) (*shared)(optionValue);
    });
    stack->append(*button);
    rows_.push_back(button);
  }
}

void QuietPanelController::separator() {
  auto* line = Gtk::make_managed<PanelSeparator>();
  line->set_halign(Gtk::Align::START);
  column_.append(*line);
  fullWidth_.push_back(line);
  applyRowWidth(*line);
}

void QuietPanelController::fit(double width) {
  checkMainThread("QuietPanelController::fit");
  view();
  // Rows get the width minus the inset on both sides, never below zero.
  contentWidth_ = std::max(0.0, width - 2 * QuietPanelModel::columnInset);
  for (auto* widget : fullWidth_) applyRowWidth(*widget);
  // Cleared first so the measurement below reflects the content, not the previous request.
  column_.set_size_request(-1, -1);
  int min = 0, nat = 0, minBase = -1, natBase = -1;
  column_.measure(Gtk::Orientation::VERTICAL, static_cast<int>(width), min, nat, minBase, natBase);
  const double height = QuietPanelModel::columnHeight(nat);
  column_.set_size_request(static_cast<int>(width) - 2 * static_cast<int>(QuietPanelModel::columnInset),
                           static_cast<int>(height) - 2 * static_cast<int>(QuietPanelModel::columnInset));
  // The height is capped at maximumHeight_; beyond that the column scrolls.
  preferredContentSize_ = {width, std::min(height, maximumHeight_)};
  // The minimum is reset before the maximum is set, because GTK refuses a maximum below the
  // current minimum. Both are then pinned to the same height.
  scroller_.set_min_content_height(-1);
  scroller_.set_max_content_height(static_cast<int>(preferredContentSize_.height));
  scroller_.set_min_content_height(static_cast<int>(preferredContentSize_.height));
  view_.set_size_request(static_cast<int>(width), static_cast<int>(preferredContentSize_.height));
  if (onResize_) {
    // Copied before the call, so a handler that replaces onResize_ does not destroy the function
    // while it runs.
    auto handler = onResize_;
    handler(preferredContentSize_);
  }
}

std::vector<QuietButton*> QuietPanelController::visibleRows() const {
  std::vector<QuietButton*> out;
  for (auto* row : rows_)
    if (row->isEnabled() && !insideHidden(*row, view_)) out.push_back(row);
  return out;
}

void QuietPanelController::move(QuietButton* from, int offset) {
  checkMainThread("QuietPanelController::move");
  const auto visible = visibleRows();
  std::optional<std::size_t> start;
  if (from) {
    auto it = std::find(visible.begin(), visible.end(), from);
    if (it != visible.end()) start = static_cast<std::size_t>(it - visible.begin());
  }
  const auto target = QuietPanelModel::moveTarget(visible.size(), start, offset);
  // With no target, for example when no row is visible, focus stays where it is.
  if (!target) return;
  QuietButton* row = visible[*target];
  row->grab_focus();
  showFocus(*row);
  scrollIntoView(*row);
}

void QuietPanelController::scrollIntoView(Gtk::Widget& widget) {
  auto adjustment = scroller_.get_vadjustment();
  graphene_rect_t bounds;
  if (!adjustment || !gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(column_.gobj()), &bounds)) return;
  // Bounds are relative to the column, which sits inside its inset margin, so the inset is added
  // to get scroll coordinates.
  const double top = bounds.origin.y + QuietPanelModel::columnInset;
  const double bottom = top + bounds.size.height;
  const double value = adjustment->get_value();
  const double page = adjustment->get_page_size();
  // Scrolls only as far as needed to show the row with an inset of space above or below it. A row
  // already in view leaves the position unchanged.
  if (top < value) adjustment->set_value(top - QuietPanelModel::columnInset);
  else if (bottom > value + page) adjustment->set_value(bottom - page + QuietPanelModel::columnInset);
}

void QuietPanelController::focusFirst() {
  const auto visible = visibleRows();
  // Does nothing before the view is in a window, since focus cannot be grabbed without a root.
  if (visible.empty() || !view_.get_root()) return;
  visible.front()->grab_focus();
  showFocus(*visible.front());
}

void QuietPanelController::selectChoice(const std::string& title, const std::string& value) {
  const std::string prefix = QuietPanelModel::choicePrefix(title);
  const std::string wanted = prefix + value;
  for (auto* row : rows_) {
    const auto& id = row->identifier();
    // Only buttons whose identifier starts with the group's prefix are touched; ordinary rows are
    // left alone.
    if (id.compare(0, prefix.size(), prefix) != 0) continue;
    const bool on = id == wanted;
    // A value that matches no option turns every button in the group off.
    row->setOn(on);
    row->setAccessibilityValue(Glib::ustring(QuietPanelModel::selectedValueText(on)));
    row->queue_draw();
  }
}

void QuietPanelController::cancelOperation() {
  checkMainThread("QuietPanelController::cancelOperation");
  if (onDismiss_) {
    // Copied so the handler may clear or replace onDismiss_ while it runs.
    auto handler = onDismiss_;
    handler();
  }
}

QuietButton* QuietPanelController::rowWithIdentifier(const std::string& identifier) const {
  for (auto* row : rows_)
    if (row->identifier() == identifier) return row;
  return nullptr;
}

// ---- FocusControlController -------------------------------------------------

FocusControlController::FocusControlController(std::string keyword, FocusMode mode, bool canFinish, bool,
                                               double pausedUntil)
    : keyword_(std::move(keyword)), mode_(mode), canFinish_(canFinish), pausedUntil_(pausedUntil) {}

void FocusControlController::loadView() {
  QuietPanelController::loadView();
  std::weak_ptr<QuietPanelController> weak = weak_from_this();
  // Items are computed once, at load, against the current time; the panel does not refresh as time
  // passes.
  for (const PanelItem& item : FocusPanelModel::items(keyword_, mode_, canFinish_, pausedUntil_, nowSeconds())) {
    switch (item.kind) {
      case PanelItem::Kind::caption: label(item.title); break;
      case PanelItem::Kind::separator: separator(); break;
      case PanelItem::Kind::row: {
        const FocusAction action = *item.action;
        auto* button = row(item.title, item.symbol, item.selected, nullptr, [weak, action] {
          // The cast holds because the weak pointer came from this FocusControlController.
          if (auto panel = std::static_pointer_cast<FocusControlController>(weak.lock())) panel->choose(action);
        });
        button->setIdentifier(item.identifier);
        button->setEnabled(item.enabled);
        break;
      }
      // Choice groups are not shown in this panel.
      case PanelItem::Kind::choices: break;
    }
  }
  // Fixed width 260. This runs after all appends so every row gets its final width.
  fit(260);
}

void FocusControlController::choose(FocusAction action) {
  if (onAction_) {
    auto handler = onAction_;
    handler(action);
  }
}

// ---- ReadingControlController -----------------------------------------------

ReadingControlController::ReadingControlController(Json preferences, bool hideComments, bool canSetComments,
                                                   ReadingPanelModel::Update update,
                                                   ReadingPanelModel::Comments comments,
                                                   ReadingPanelModel::Settings settings)
    : model_(std::move(preferences), hideComments, canSetComments, std::move(update), std::move(comments),
             std::move(settings)) {}

void ReadingControlController::loadView() {
  QuietPanelController::loadView();
  std::weak_ptr<QuietPanelController> weak = weak_from_this();
  // Gives null once the panel is released, so the callbacks below become no-ops.
  auto self = [weak] { return std::static_pointer_cast<ReadingControlController>(weak.lock()); };
  for (const PanelItem& item : model_.items()) {
    switch (item.kind) {
      case PanelItem::Kind::caption: label(item.title); break;
      case PanelItem::Kind::separator: separator(); break;
      case PanelItem::Kind::choices: {
        std::vector<std::pair<std::string, std::string>> options;
        for (const auto& option : item.options) options.emplace_back(option.label, option.value);
        const std::string key = item.identifier;
        choices(item.title, options, item.value, [self, key](const std::string& value) {
          if (auto panel = self()) panel->change(key, value);
        });
        break;
      }
      case PanelItem::Kind::row: {
        std::function<void()> action;
        // The comments row toggles comments; every other row opens settings.
        if (item.identifier == "reading-comments") {
          action = [self] {
            if (auto panel = self()) panel->toggleComments();
          };
        } else {
          action = [self] {
            if (auto panel = self()) panel->model_.openSettings();
          };
        }
        auto* button = row(item.title, item.symbol, item.selected, nullptr, std::move(action));
        button->setIdentifier(item.identifier);
        button->setEnabled(item.enabled);
        break;
      }
    }
  }
  status_.setFont(QuietUI::systemFont(12));
  status_.setTextColor(QuietPalette::secondaryLabel());
  status_.set_wrap(true);
  status_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  status_.set_xalign(0);
  status_.set_halign(Gtk::Align::START);
  status_.set_margin_start(4);
  // The wrap width is the 272 content width minus both insets and the 4-point start margin.
  status_.set_size_request(272 - 2 * static_cast<int>(QuietPanelModel::columnInset) - 4, -1);
  // Hidden until the model reports a status.
  status_.set_visible(false);
  column().append(status_);
  fit(272);
}

void ReadingControlController::change(const std::string& key, const std::string& value) {
  const auto result = model_.change(key, value);
  // If the change was not saved, the group's selection goes back to the model's revertTo value.
  if (!result.saved) selectChoice(result.choiceTitle, result.revertTo);
  status_.set_text(model_.status());
  const bool show = !model_.status().empty();
  if (status_.get_visible() != show) {
    status_.set_visible(show);
    // Refits only when visibility flips, reusing the last fitted width, or 272 if there is none.
    if (isViewLoaded()) fit(preferredContentSize().width > 0 ? preferredContentSize().width : 272);
  }
}

void ReadingControlController::toggleComments() {
  // The row changes only when the model reports that the toggle took effect; the status is
  // refreshed either way.
  if (model_.toggleComments()) {
    if (auto* row = rowWithIdentifier("reading-comments")) {
      const std::string title = ReadingPanelModel::commentsTitle(model_.hideComments());
      row->setTitle(title);
      row->setAccessibilityLabel(title);
      // On means comments are shown.
      row->setOn(!model_.hideComments());
      row->queue_draw();
    }
  }
  status_.set_text(model_.status());
  const bool show = !model_.status().empty();
  if (status_.get_visible() != show) {
    status_.set_visible(show);
    if (isViewLoaded()) fit(preferredContentSize().width > 0 ? preferredContentSize().width : 272);
  }
}

}  // namespace mrf
