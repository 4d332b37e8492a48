#pragma once
// The painter of the kit's buttons as pure geometry: given a button's state and
// measured text, where every fill, stroke, image and title goes. The widgets in
// QuietControls execute these plans; tests check them without a display.
#include "kit/QuietPalette.h"

#include <array>
#include <optional>
#include <vector>

namespace mrf {

enum class QuietButtonStyle { toolbar, row, text, outlined, prominent, focusTab };

// Where a button puts its image relative to its title. Only `noImage` and
// `imageOnly` change the painting; every other position is painted alike.
enum class QuietImagePosition { noImage, imageOnly, imageLeading, imageLeft, imageTrailing, imageRight, imageAbove, imageBelow, imageOverlaps };

enum class QuietTextAlignment { left, center, right, justified, natural };

enum class QuietLineBreakMode { byWordWrapping, byCharWrapping, byClipping, byTruncatingHead, byTruncatingTail, byTruncatingMiddle };

struct QuietPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const QuietPoint&, const QuietPoint&) = default;
};

struct QuietSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const QuietSize&, const QuietSize&) = default;
};

struct QuietRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midY() const { return y + height / 2; }
  QuietRect insetBy(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
  bool contains(QuietPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  friend bool operator==(const QuietRect&, const QuietRect&) = default;
};

// Everything the painter reads of a button, resolved for one appearance.
struct QuietButtonPaintInput {
  QuietButtonStyle style = QuietButtonStyle::toolbar;
  QuietSize bounds{32, 32};
  bool flipped = true;  // y grows downwards (GTK); the check mark's direction depends on it
  QuietAppearance appearance = QuietAppearance::light;
  bool enabled = true;
  bool highlighted = false;
  bool trackingPress = false;
  bool hovering = false;
  bool on = false;
  bool invertsOnHover = false;
  bool secondary = false;
  std::optional<QuietRGBA> contentTint;  // resolved content tint colour, if any
  bool increasedContrast = false;
  bool reducedMotion = false;
  bool firstResponder = false;
  QuietImagePosition imagePosition = QuietImagePosition::imageLeading;
  bool hasImageObject = false;  // an image is set
  QuietSize imageSize;          // its natural size
  bool titleNotEmpty = false;
  double titleWidth = 0;   // measured, not rounded
  double titleHeight = 0;  // measured, not rounded
  QuietTextAlignment alignment = QuietTextAlignment::natural;
};

struct QuietButtonPaintPlan {
  QuietRect shape;  // the rounded rect of fills and outline
  double radius = 0;
  bool inverted = false;
  std::vector<QuietRGBA> fills;       // painted in order over `shape`
  std::optional<QuietRGBA> outline;   // stroked at line width 1
  QuietRGBA content;                  // title and image colour
  std::optional<QuietRect> image;     // where the tinted image goes
  double imageAlpha = 1.0;
  std::optional<QuietRect> title;     // the title's layout box
  QuietTextAlignment titleAlignment = QuietTextAlignment::natural;
  std::optional<std::array<QuietPoint, 3>> checkMark;  // stroked in QuietRed, 1.5, round caps
  std::optional<QuietRect> focusRing;                  // stroked at width 2
  double focusRingRadius = 0;
};

struct QuietButtonLayout {
  static constexpr double imageBox = 16;
  // Intrinsic size (all styles alike): max(title + image part + 20, 32) x 32.
  static QuietSize intrinsicSize(bool hasImageObject, QuietImagePosition position, double measuredTitleWidth);
  static QuietButtonPaintPlan plan(const QuietButtonPaintInput& input);
  // Pill behind a floating button: bounds inset by 1, radius half the full height.
  static QuietRect floatingPill(QuietSize bounds, double& radius);
};

}  // namespace mrf
