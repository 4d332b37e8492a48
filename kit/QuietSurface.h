#pragma once
#include "kit/QuietAppearanceAware.h"

#include <gtkmm.h>

namespace mrf {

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
