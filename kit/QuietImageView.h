#pragma once
#include "kit/QuietAppearanceAware.h"
#include "kit/QuietPalette.h"

#include <gtkmm.h>

#include <optional>
#include <string>

namespace mrf {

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

}  // namespace mrf
