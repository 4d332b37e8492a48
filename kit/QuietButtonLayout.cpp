/*
 * Turns a button's state and measured text into a paint plan made only of geometry and colours.
 * plan() runs fixed steps: press state, shape, fills, outline, content colour, metrics, image,
 * title, check mark and focus ring. Later steps read what earlier ones decided, such as `pressed`,
 * `hasImage` and `startX`. intrinsicSize() gives the size a button asks for, and floatingPill()
 * gives the backing shape of a floating button. All three are static and keep no state, so equal
 * inputs give equal results.
 */
#include "kit/QuietButtonLayout.h"

#include <algorithm>
#include <cmath>

namespace mrf {

QuietSize QuietButtonLayout::intrinsicSize(bool hasImageObject, QuietImagePosition position, double measuredTitleWidth) {
  // An image-only button measures no title. A negative width counts as 0 and a fractional one
  // rounds up, so 41.2 becomes 42.
  const double titleWidth = position == QuietImagePosition::imageOnly ? 0 : std::ceil(std::max(measuredTitleWidth, 0.0));
  double imagePart = 0;
  // The 10-point gap is added only when a title sits beside the image. With image and title 41.2:
  // 42 + (16 + 10) + 20 = 88 wide. With an image and no title: 16 + 20 = 36. With neither, 20 is
  // raised to the 32 minimum. Height is always 32.
  if (hasImageObject && position != QuietImagePosition::noImage) imagePart = imageBox + (titleWidth > 0 ? 10 : 0);
  return {std::max(titleWidth + imagePart + 20, 32.0), 32};
}

QuietRect QuietButtonLayout::floatingPill(QuietSize bounds, double& radius) {
  // The radius is half the full height although the pill is inset by 1: height 32 gives radius 16
  // on a 30-high rect. The fill texture clamps it back to 15.
  radius = bounds.height / 2;
  return QuietRect{0, 0, bounds.width, bounds.height}.insetBy(1);
}

QuietButtonPaintPlan QuietButtonLayout::plan(const QuietButtonPaintInput& in) {
  using Style = QuietButtonStyle;
  QuietButtonPaintPlan out;
  const auto resolve = [&](const QuietDynamicColor& c) { return c.resolve(in.appearance); };
  const double width = in.bounds.width;
  const double height = in.bounds.height;

  // 1. Press and state.
  const bool pressed = (in.highlighted || in.trackingPress) && in.enabled;
  const bool on = in.on;

  // 2. Shape.
  out.shape = QuietRect{0, 0, width, height}.insetBy(1);
  // Prominent and focus-tab buttons are capsules whose radius is half the inset height, so height
  // 32 gives 15. Every other style uses 7.
  out.radius = (in.style == Style::prominent || in.style == Style::focusTab) ? out.shape.height / 2 : 7;

  // 3. Background.
  const QuietRGBA black{0, 0, 0, 1};
  // Inverting wins over every style and gives one black fill. `inverted` later forces white
  // content.
  if (in.invertsOnHover && in.enabled && (in.hovering || pressed)) {
    out.fills.push_back(black);
    out.inverted = true;
  } else if (in.style == Style::prominent) {
    // A base fill comes first, then an optional darkening overlay. Fills paint in order, so the
    // overlay lands on top, and pressed takes precedence over hover.
    out.fills.push_back(in.enabled ? resolve(QuietPalette::red()) : resolve(QuietPalette::well()));
    if (in.enabled && pressed) {
      out.fills.push_back(black.withAlpha(0.19));
    } else if (in.enabled && in.hovering) {
      out.fills.push_back(black.withAlpha(0.08));
    }
  } else if (in.style == Style::focusTab) {
    // A focus tab always gets the surface fill plus at most one overlay. When on, the overlay is a
    // red tint that is stronger when pressed. When off, it is a label tint for press or hover.
    out.fills.push_back(resolve(QuietPalette::surface()));
    if (on) {
      out.fills.push_back(resolve(QuietPalette::red()).withAlpha(pressed ? 0.15 : 0.085));
    } else if (pressed) {
      out.fills.push_back(resolve(QuietPalette::label()).withAlpha(0.15));
    } else if (in.hovering) {
      out.fills.push_back(resolve(QuietPalette::label()).withAlpha(0.045));
    }
  } else {
    // The remaining styles get a pressed overlay, or else the well fill when on or hovered while
    // enabled. A toolbar button stays clear unless pressed, and an on button gets the well even
    // when disabled.
    if (pressed) {
      out.fills.push_back(resolve(QuietPalette::label()).withAlpha(0.11));
    } else if (in.style != Style::toolbar && (on || (in.hovering && in.enabled))) {
      out.fills.push_back(resolve(QuietPalette::well()));
    }
  }

  // 4. Outline.
  if (in.style == Style::outlined || in.increasedContrast) out.outline = resolve(QuietPalette::separator());

  // 5. Colours.
  QuietRGBA base;
  // Prominent content contrasts with the red fill: black in dark appearance, white in light.
  if (in.style == Style::prominent) {
    base = in.appearance == QuietAppearance::dark ? black : QuietRGBA{1, 1, 1, 1};
  } else if (in.secondary) {
    base = resolve(QuietPalette::secondaryLabel());
  } else {
    base = in.contentTint ? *in.contentTint : resolve(QuietPalette::label());
  }
  // Priority is inverted, then disabled, then base, so a disabled button ignores its content tint.
  if (out.inverted) {
    out.content = {1, 1, 1, 1};
  } else if (!in.enabled) {
    out.content = resolve(QuietPalette::disabledControlText());
  } else {
    out.content = base;
  }

  // 6. Metrics.
  const double padding = in.style == Style::row ? 10 : 8;
  // While pressed, image and title shift up half a point, unless reduced motion is on.
  const double pressOffset = (pressed && !in.reducedMotion) ? -0.5 : 0;
  // These conditions match intrinsicSize(), so layout and requested size agree on what is shown.
  const bool hasTitle = in.imagePosition != QuietImagePosition::imageOnly && in.titleNotEmpty;
  const bool hasImage = in.hasImageObject && in.imagePosition != QuietImagePosition::noImage;

  // 7. Layout.
  double startX = padding;
  // The default gap (image box plus 10) is the same image part that intrinsicSize() reserves.
  double gap = imageBox + 10;
  out.titleAlignment = in.alignment;
  // A focus tab with both image and title centres the pair as one block and left-aligns the title
  // inside it. Example: width 120, title 41.2 → 42, so startX = floor((120 − 16 − 7 − 42) / 2) =
  // 27 and the title starts at 27 + 23 = 50. startX never goes below the padding.
  if (in.style == Style::focusTab && hasTitle && hasImage) {
    const double titleWidth = std::ceil(in.titleWidth);
    startX = std::max(padding, std::floor((width - imageBox - 7 - titleWidth) / 2));
    gap = imageBox + 7;
    out.titleAlignment = QuietTextAlignment::left;
  }

  // 8. Image.
  if (hasImage) {
    // The image scales so its longer side fills the 16-point box, keeping its aspect ratio. The
    // 1.0 in the max guards a zero size. Example: 32×16 gives factor 0.5 and a 16×8 image.
    const double factor = imageBox / std::max({in.imageSize.width, in.imageSize.height, 1.0});
    const double drawnWidth = in.imageSize.width * factor;
    const double drawnHeight = in.imageSize.height * factor;
    // The drawn image is centred inside its box. The box starts at startX beside a title, or is
    // centred in the button when there is no title. In a button 32 high, a 16×8 image gets y =
    // floor(24 / 2) = 12.
    const double x = (hasTitle ? startX : std::floor((width - imageBox) / 2)) + (imageBox - drawnWidth) / 2;
    const double y = pressOffset + std::floor((height - drawnHeight) / 2);
    out.image = QuietRect{x, y, drawnWidth, drawnHeight};
    // The disabled alpha is multiplied into the tint's alpha when the image is painted.
    out.imageAlpha = in.enabled ? 1.0 : 0.45;
    // Advancing startX only matters to the title step that follows.
    startX += gap;
  }

  // 9. Title.
  if (hasTitle) {
    const double titleHeight = std::ceil(in.titleHeight);
    // The title runs from after the image (or from the padding) to the padding at the right edge.
    // Example: width 120 with an image gives x = 8 + 26 = 34 and width 120 − 34 − 8 = 78. A row
    // that is on reserves 19 more for the check mark, leaving 59. Narrow buttons clamp the width
    // at 0.
    const double x = hasImage ? startX : padding;
    double titleWidth = width - x - padding;
    if (on && in.style == Style::row) titleWidth -= 19;
    titleWidth = std::max(titleWidth, 0.0);
    // Vertical centring uses the title height rounded up, plus the press offset.
    const double y = pressOffset + std::floor((height - titleHeight) / 2);
    out.title = QuietRect{x, y, titleWidth, titleHeight};
  }

  // 10. Check mark.
  if (on && in.style == Style::row) {
    // The three check-mark points sit relative to a point 18 from the right edge at mid-height.
    // Example: width 200, height 32, flipped gives (178,16), (181,13), (186,19).
    const double x0 = width - 18;
    const double y0 = height / 2;
    // Flipping the sign of d keeps the mark's shape when y grows upward instead of downward.
    const double d = in.flipped ? -3 : 3;
    out.checkMark = std::array<QuietPoint, 3>{QuietPoint{x0 - 4, y0}, QuietPoint{x0 - 1, y0 - d},
                                              QuietPoint{x0 + 4, y0 + d}};
  }

  // 11. Focus ring.
  if (in.firstResponder) {
    // The ring is inset 2, one point inside the shape, so its radius is one less, but never below
    // 4: 7 → 6, and a capsule's 15 → 14.
    out.focusRing = QuietRect{0, 0, width, height}.insetBy(2);
    out.focusRingRadius = std::max(out.radius - 1, 4.0);
  }
  return out;
}

}  // namespace mrf
