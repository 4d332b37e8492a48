/*
 * Holds the kit's fixed set of dynamic colours in one table and builds symbol cache keys. The
 * table is built on the first call to any accessor. It is never destroyed, so the references the
 * accessors return stay valid for the whole run. symbolKey is a pure function of name and size.
 */
#include "kit/QuietPalette.h"

#include <charconv>
#include <mutex>

namespace mrf {

namespace {

// A grey of level w: all three channels are equal, with alpha a.
QuietRGBA white(double w, double a = 1.0) { return {w, w, w, a}; }

// Each colour gives its name, then its dark components, then its light ones, following the field
// order of QuietDynamicColor.
struct Palette {
  QuietDynamicColor red{"QuietRed", {1.0, 0.39, 0.46, 1.0}, {0.78, 0.065, 0.18, 1.0}};
  QuietDynamicColor surface{"QuietSurface", white(0.135), white(0.995)};
  QuietDynamicColor well{"QuietWell", white(0.19), white(0.95)};
  QuietDynamicColor label{"labelColor", white(1.0, 0.85), white(0.0, 0.85)};
  QuietDynamicColor secondaryLabel{"secondaryLabelColor", white(1.0, 0.55), white(0.0, 0.5)};
  QuietDynamicColor tertiaryLabel{"tertiaryLabelColor", white(1.0, 0.25), white(0.0, 0.26)};
  QuietDynamicColor quaternaryLabel{"quaternaryLabelColor", white(1.0, 0.1), white(0.0, 0.1)};
  QuietDynamicColor separator{"separatorColor", white(1.0, 0.1), white(0.0, 0.1)};
  QuietDynamicColor disabledControlText{"disabledControlTextColor", white(1.0, 0.25), white(0.0, 0.25)};
  QuietDynamicColor keyboardFocusIndicator{"keyboardFocusIndicatorColor", {0.10, 0.51, 1.0, 0.6},
                                           {0.0, 0.40, 0.96, 0.5}};
};

const Palette& palette() {
  static std::once_flag once;
  static const Palette* instance = nullptr;
  // call_once runs the construction exactly once, even when several threads call in at the same
  // time.
  std::call_once(once, [] { instance = new Palette(); });
  return *instance;
}

}  // namespace

const QuietDynamicColor& QuietPalette::red() { return palette().red; }
const QuietDynamicColor& QuietPalette::surface() { return palette().surface; }
const QuietDynamicColor& QuietPalette::well() { return palette().well; }
const QuietDynamicColor& QuietPalette::label() { return palette().label; }
const QuietDynamicColor& QuietPalette::secondaryLabel() { return palette().secondaryLabel; }
const QuietDynamicColor& QuietPalette::tertiaryLabel() { return palette().tertiaryLabel; }
const QuietDynamicColor& QuietPalette::quaternaryLabel() { return palette().quaternaryLabel; }
const QuietDynamicColor& QuietPalette::separator() { return palette().separator; }
const QuietDynamicColor& QuietPalette::disabledControlText() { return palette().disabledControlText; }
const QuietDynamicColor& QuietPalette::keyboardFocusIndicator() { return palette().keyboardFocusIndicator; }

std::string QuietPalette::symbolKey(std::string_view name, double size) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double: 14
  // gives "14" and 13.5 gives "13.5".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, size);
  std::string number(buffer, result.ptr);
  // ".0" is added only when the text has no point, no exponent and no 'n' (as in inf and nan). So
  // 14 becomes "14.0", while 1e+20 and inf stay as written.
  if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
  std::string key(name);
  key += '|';
  key += number;
  return key;
}

}  // namespace mrf
