#pragma once
// The workspace's frame around the web view: the header (our own title bar,
// a drag area holding the window's buttons centred on it), the bordered bars
// (search, find, failure, footer) and the header's keyword button.
#include "kit/QuietControls.h"
#include "workspace/WorkspaceChromeGeometry.h"

#include <gtkmm.h>

#include <optional>

namespace mrf {

// Header bar. A drag on its empty area moves the window; the window's buttons
// (a Gtk::WindowControls at each edge) go where the desktop's
// gtk-decoration-layout puts them, and follow it when it changes. The leading,
// centre and trailing items are placed as the workspace layout asks: leading
// at `leadingInset` (12 when the leading edge has no buttons), trailing 12
// before the trailing edge (`leadingInset` when the buttons are there), the
// centre item centred (it yields to the side items, keeping `centreGap` to
// each) and at most `centreMaxWidth` wide.
class WorkspaceChrome : public Gtk::Widget, public QuietAppearanceAware {
 public:
  WorkspaceChrome();
  ~WorkspaceChrome() override;

  // Items (owned by the caller; the header only parents them). None removes.
  void setLeading(Gtk::Widget* widget);
  void setTrailing(Gtk::Widget* widget);
  void setCentre(Gtk::Widget* widget);
  Gtk::Widget* leading() const { return leading_; }
  Gtk::Widget* trailing() const { return trailing_; }
  Gtk::Widget* centre() const { return centre_; }

  // The constants of the header's constraints.
  void setLeadingInset(double inset);
  double leadingInset() const { return leadingInset_; }
  void setCentreGap(double gap);
  double centreGap() const { return centreGap_; }
  void setCentreMaxWidth(std::optional<double> width);
  std::optional<double> centreMaxWidth() const { return centreMaxWidth_; }

  // Re-centres the window's buttons on the header (no-op outside a window, in
  // full screen, or at zero height).
  void alignWindowControls();
  // Where the window's buttons were last put (their y inside the header).
  double windowControlsY() const { return controlsY_; }
  // The buttons at the leading (START) or trailing (END) edge.
  Gtk::WindowControls& windowControls(Gtk::PackType side = Gtk::PackType::START) {
    return side == Gtk::PackType::START ? *controls_ : *endControls_;
  }

  bool mouseDownCanMoveWindow() const { return true; }
  void viewDidChangeEffectiveAppearance() override { queue_draw(); }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void paintWindowControls(GtkSnapshot* snapshot);
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void root_vfunc() override;

 private:
  class Content;
  void placeChildren(int width, int height);
  int controlsWidth(Gtk::WindowControls& controls, int& height) const;

  Gtk::WindowHandle handle_;
  Content* content_ = nullptr;
  Gtk::WindowControls* controls_ = nullptr;
  Gtk::WindowControls* endControls_ = nullptr;
  Gtk::Widget* leading_ = nullptr;
  Gtk::Widget* trailing_ = nullptr;
  Gtk::Widget* centre_ = nullptr;
  double leadingInset_ = 88;
  double centreGap_ = 16;
  std::optional<double> centreMaxWidth_;
  double controlsY_ = 0;
  sigc::connection fullscreenWatch_;

  friend class Content;
};

// Layer-backed bar around a stack: the search, find and failure bars and the
// footer. Its background and border colours are resolved at each refresh and
// kept until the next one (moving to a window, an appearance change, a call).
class QuietSurfaceStack : public Gtk::Widget, public QuietAppearanceAware {
 public:
  explicit QuietSurfaceStack(Gtk::Orientation orientation = Gtk::Orientation::HORIZONTAL);
  ~QuietSurfaceStack() override;

  bool searchControl() const { return searchControl_; }
  void setSearchControl(bool value) { searchControl_ = value; }  // no refresh by itself
  bool bordered() const { return bordered_; }
  void setBordered(bool value);
  bool editing() const { return editing_; }
  void setEditing(bool value);

  void refreshSurface();
  void viewDidChangeEffectiveAppearance() override { refreshSurface(); }

  // The stack inside the bar (orientation, spacing, alignment, children).
  Gtk::Box& stack() { return box_; }
  void append(Gtk::Widget& child) { box_.append(child); }
  void prepend(Gtk::Widget& child) { box_.prepend(child); }
  void remove(Gtk::Widget& child) { box_.remove(child); }
  void setSpacing(int spacing) { box_.set_spacing(spacing); }
  void setOrientation(Gtk::Orientation orientation) { box_.set_orientation(orientation); }
  // Edge insets between the bar's edge and its stack.
  void setEdgeInsets(double top, double left, double bottom, double right);
  void setCornerRadius(double radius);
  double cornerRadius() const { return cornerRadius_; }

  // The values resolved at the last refresh (what is painted).
  const Gdk::RGBA& layerBackground() const { return background_; }
  const Gdk::RGBA& layerBorderColor() const { return borderColor_; }
  double layerBorderWidth() const { return borderWidth_; }
  unsigned refreshCount() const { return refreshes_; }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void root_vfunc() override;

 private:
  Gtk::Box box_;
  bool searchControl_ = false;
  bool bordered_ = true;
  bool editing_ = false;
  double insetTop_ = 0, insetLeft_ = 0, insetBottom_ = 0, insetRight_ = 0;
  double cornerRadius_ = 0;
  bool layerBacked_ = false;
  Gdk::RGBA background_;
  Gdk::RGBA borderColor_;
  double borderWidth_ = 0;
  unsigned refreshes_ = 0;
};

// The header's centre button showing the current keyword.
class WorkspaceKeywordButton : public QuietButton {
 public:
  WorkspaceKeywordButton();
  bool showsSearchBackground() const { return showsSearchBackground_; }
  void setShowsSearchBackground(bool value);

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  bool showsSearchBackground_ = false;
};

}  // namespace mrf
