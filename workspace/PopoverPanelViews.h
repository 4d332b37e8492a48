#pragma once
// Popover panels: a scrolling column of row buttons, captions, choice rows and
// separators on a QuietSurface, with keyboard movement between the rows. The
// workspace puts `view()` into a Gtk::Popover; a new panel is made per opening.
// Panels live in a shared_ptr (button handlers hold them weakly): make them with
// QuietPanelController::make, which also hands a release from another thread to
// the main thread (std::make_shared will do where the last reference stays there).
#include "kit/QuietControls.h"
#include "workspace/PopoverPanels.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mrf {

class QuietPanelController : public std::enable_shared_from_this<QuietPanelController> {
 public:
  // A panel whose last reference may go away on any thread: it is then
  // destroyed on the main thread.
  template <class Panel, class... Args>
  static std::shared_ptr<Panel> make(Args&&... args) {
    return std::shared_ptr<Panel>(new Panel(std::forward<Args>(args)...), &destroyOnMain);
  }

  QuietPanelController();
  virtual ~QuietPanelController();
  QuietPanelController(const QuietPanelController&) = delete;
  QuietPanelController& operator=(const QuietPanelController&) = delete;

  virtual double maximumHeight() const { return maximumHeight_; }
  virtual void setMaximumHeight(double height) { maximumHeight_ = height; }
  virtual const std::function<void()>& onDismiss() const { return onDismiss_; }
  virtual void setOnDismiss(std::function<void()> handler) { onDismiss_ = std::move(handler); }
  virtual const std::function<void(QuietSize)>& onResize() const { return onResize_; }
  virtual void setOnResize(std::function<void(QuietSize)> handler) { onResize_ = std::move(handler); }
  virtual const std::vector<QuietButton*>& rows() const { return rows_; }

  // The panel's view, loaded on first access (subclasses fit themselves then).
  QuietSurface& view();
  bool isViewLoaded() const { return loaded_; }
  QuietColumn& column() { return column_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

  virtual QuietActionButton* row(const std::string& title, const std::string& symbol, bool selected,
                                 Gtk::Box* stack, std::function<void()> action);
  virtual Gtk::Label* label(const std::string& text);
  virtual void choices(const std::string& title, const std::vector<std::pair<std::string, std::string>>& options,
                       const std::string& value, std::function<void(const std::string&)> action);
  virtual void separator();
  virtual void fit(double width = QuietPanelModel::defaultWidth);
  virtual void focusFirst();
  virtual void selectChoice(const std::string& title, const std::string& value);
  // Escape: calls onDismiss.
  virtual void cancelOperation();

  QuietSize preferredContentSize() const { return preferredContentSize_; }
  // Rows that are enabled and not hidden (nor inside something hidden), in order.
  std::vector<QuietButton*> visibleRows() const;
  void move(QuietButton* from, int offset);
  // The row with that identifier, if any.
  QuietButton* rowWithIdentifier(const std::string& identifier) const;

 protected:
  virtual void loadView();
  double columnContentWidth() const { return contentWidth_; }
  static void destroyOnMain(QuietPanelController* panel);

 private:
  void applyRowWidth(Gtk::Widget& widget);
  void scrollIntoView(Gtk::Widget& widget);

  double maximumHeight_ = QuietPanelModel::defaultMaximumHeight;
  std::function<void()> onDismiss_;
  std::function<void(QuietSize)> onResize_;
  std::vector<QuietButton*> rows_;

  // Destroyed in reverse: the view first, then what it held.
  QuietColumn column_;
  Gtk::ScrolledWindow scroller_;
  QuietSurface view_;
  bool loaded_ = false;
  double contentWidth_ = QuietPanelModel::defaultWidth - 2 * QuietPanelModel::columnInset;
  QuietSize preferredContentSize_{};
  std::vector<Gtk::Widget*> fullWidth_;
};

class FocusControlController : public QuietPanelController {
 public:
  // `small` is accepted and has no effect.
  FocusControlController(std::string keyword, FocusMode mode, bool canFinish, bool small, double pausedUntil);

  virtual const std::function<void(FocusAction)>& onAction() const { return onAction_; }
  virtual void setOnAction(std::function<void(FocusAction)> handler) { onAction_ = std::move(handler); }

  const std::string& keyword() const { return keyword_; }
  FocusMode mode() const { return mode_; }
  bool canFinish() const { return canFinish_; }
  double pausedUntil() const { return pausedUntil_; }

 protected:
  void loadView() override;

 private:
  void choose(FocusAction action);

  std::function<void(FocusAction)> onAction_;
  std::string keyword_;
  FocusMode mode_;
  bool canFinish_;
  double pausedUntil_;
};

class ReadingControlController : public QuietPanelController {
 public:
  ReadingControlController(Json preferences, bool hideComments, bool canSetComments, ReadingPanelModel::Update update,
                           ReadingPanelModel::Comments comments, ReadingPanelModel::Settings settings);

  const Json& preferences() const { return model_.preferences(); }
  bool hideComments() const { return model_.hideComments(); }
  bool canSetComments() const { return model_.canSetComments(); }
  Gtk::Label& status() { return status_; }

  // The reading choice (key "readingText" or "readingTheme").
  void change(const std::string& key, const std::string& value);
  void toggleComments();

 protected:
  void loadView() override;

 private:
  ReadingPanelModel model_;
  QuietLabel status_;
};

}  // namespace mrf
