#pragma once
// Display-free half of the control kit: the dynamic colours with their light and
// dark components, the stand-ins for the system's semantic colours the painter
// uses, and the symbol cache key. Nothing here touches GTK, so the rules can be
// tested without a display.
#include <string>
#include <string_view>

namespace mrf {

// The two appearances the kit paints for ("aqua" and "dark-aqua").
enum class QuietAppearance { light, dark };

struct QuietRGBA {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  QuietRGBA withAlpha(double a) const { return {red, green, blue, a}; }
  friend bool operator==(const QuietRGBA&, const QuietRGBA&) = default;
};

// A named colour whose value depends on the appearance it is drawn in.
struct QuietDynamicColor {
  std::string name;
  QuietRGBA dark;
  QuietRGBA light;
  // "dark-aqua" resolves to the dark components; anything else to the light ones.
  QuietRGBA resolve(QuietAppearance appearance) const {
    return appearance == QuietAppearance::dark ? dark : light;
  }
};

struct QuietPalette {
  // The kit's three colours, created once on first use.
  static const QuietDynamicColor& red();      // "QuietRed"
  static const QuietDynamicColor& surface();  // "QuietSurface"
  static const QuietDynamicColor& well();     // "QuietWell"

  // Semantic colours of the platform, as the painter needs them.
  static const QuietDynamicColor& label();
  static const QuietDynamicColor& secondaryLabel();
  static const QuietDynamicColor& tertiaryLabel();
  static const QuietDynamicColor& quaternaryLabel();
  static const QuietDynamicColor& separator();
  static const QuietDynamicColor& disabledControlText();
  static const QuietDynamicColor& keyboardFocusIndicator();

  // Cache key of a symbol image: name, "|", and the size in the shortest decimal
  // form that always carries a fractional part ("arrow.down.to.line|14.0").
  static std::string symbolKey(std::string_view name, double size);
};

}  // namespace mrf
