/*
 * Keeps a label's font and text colour as Pango attributes. The whole attribute list is rebuilt
 * whenever the colour, the font, the root or the effective appearance changes, so the colour
 * follows the appearance set on the widget's ancestors.
 */
#include "kit/QuietLabel.h"

#include "kit/QuietKitInternal.h"
#include "kit/QuietUI.h"

#include <algorithm>
#include <cmath>

namespace mrf {

using kit_internal::ensureAppearanceHook;

QuietLabel::QuietLabel(const Glib::ustring& text) : Gtk::Label(text) {
  ensureAppearanceHook();
  applyAttributes();
}

void QuietLabel::setTextColor(const std::optional<QuietDynamicColor>& color) {
  color_ = color;
  applyAttributes();
}

void QuietLabel::setFont(const std::optional<Pango::FontDescription>& font) {
  font_ = font;
  applyAttributes();
}

// Once the label is attached to a root, its ancestor chain is known, so the colour is resolved
// again.
void QuietLabel::root_vfunc() {
  Gtk::Label::root_vfunc();
  applyAttributes();
}

void QuietLabel::applyAttributes() {
  PangoAttrList* list = pango_attr_list_new();
  if (font_) pango_attr_list_insert(list, pango_attr_font_desc_new(font_->gobj()));
  if (color_) {
    const QuietRGBA c = color_->resolve(QuietUI::effectiveAppearance(*this));
    // Clamps each channel to 0..1 and scales it to 16 bits: 0.85 gives lround(55704.75) = 55705.
    auto channel = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    pango_attr_list_insert(list, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)));
    pango_attr_list_insert(list, pango_attr_foreground_alpha_new(channel(c.alpha)));
  }
  // The label keeps its own reference to the list, so this one is dropped right after.
  gtk_label_set_attributes(gobj(), list);
  pango_attr_list_unref(list);
}

}  // namespace mrf
