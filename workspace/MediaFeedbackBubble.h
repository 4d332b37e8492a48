#pragma once
// The dark status bubble of media downloads, floating over the page. It paints
// its own rounded background and tells its owner when the pointer enters or
// leaves it.
#include <gtkmm.h>

#include <functional>

namespace mrf {

class MediaFeedbackBubble : public Gtk::Box {
 public:
  MediaFeedbackBubble();
  ~MediaFeedbackBubble() override;

  // Told true when the pointer enters the bubble, false when it leaves.
  std::function<void(bool)> hoverChanged;
  bool pointerInside() const { return pointerInside_; }
  bool isOpaque() const { return false; }

  // Redraws the bubble and each of its direct children.
  void refreshSurface();

  // Pointer crossing, as the motion controller reports it.
  void mouseEntered();
  void mouseExited();

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  bool pointerInside_ = false;
  Glib::RefPtr<Gtk::EventControllerMotion> hoverArea_;
};

}  // namespace mrf
