#pragma once
#include "kit/QuietAppearanceAware.h"
#include "kit/QuietPalette.h"

#include <gtkmm.h>

#include <optional>

namespace mrf {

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

}  // namespace mrf
