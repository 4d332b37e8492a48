#pragma once
#include "kit/QuietButton.h"

#include <functional>

namespace mrf {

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

}  // namespace mrf
