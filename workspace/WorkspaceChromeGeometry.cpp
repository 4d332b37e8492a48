/*
 * Works out the geometry of the workspace header. canAlign decides whether the window's buttons
 * are aligned at all, and alignedY gives each button's centred y. placeHeader lays out the
 * controls at each edge, then the leading and trailing items, then the centre item between them.
 * Example: width 800, 62 of start controls, leadingInset 88, trailing width 100, leading width 50,
 * centre natural 600. Leading goes to {88, 50} and trailing to {688, 100}. The centre gets a width
 * of 518 and is moved from x 141 to 154.
 */
#include "workspace/WorkspaceChromeGeometry.h"

#include <algorithm>
#include <cmath>

namespace mrf {

bool WorkspaceChromeGeometry::canAlign(bool inWindow, bool fullScreen, double headerHeight) {
  return inWindow && !fullScreen && headerHeight > 0;
}

// The target centres the button on the header's mid y. The button stays put when it has no parent,
// would leave its parent's span, or is already within 0.25 of the target.
std::optional<double> WorkspaceChromeGeometry::alignedY(const TitleButton& button) {
  if (!button.exists || !button.hasSuperview) return std::nullopt;
  const double target = button.headerMidY - button.height / 2;
  if (target < button.superMinY || target + button.height > button.superMaxY) return std::nullopt;
  if (std::abs(button.minY - target) <= 0.25) return std::nullopt;
  return target;
}

WorkspaceChromeGeometry::HeaderPlacement WorkspaceChromeGeometry::placeHeader(const HeaderInput& in) {
  HeaderPlacement out;
  const double startControls = std::max(in.startControlsWidth, 0.0);
  const double endControls = std::max(in.endControlsWidth, 0.0);
  out.startControls = {controlsEdge, startControls};
  out.endControls = {in.width - controlsEdge - endControls, endControls};
  // The room for the buttons is the leading inset at whichever edge has them.
  const auto room = [&](double controls) {
    return controls > 0 ? std::max(in.leadingInset, controlsEdge + controls + controlsGap) : in.trailingInset;
  };
  const double trailingWidth = std::max(in.trailingWidth, 0.0);
  out.leading = {room(startControls), std::max(in.leadingWidth, 0.0)};
  out.trailing = {in.width - room(endControls) - trailingWidth, trailingWidth};
  // Without a centre item, the centre span stays at {0, 0}.
  if (!in.hasCentre) return out;
  const double low = out.leading.x + out.leading.width + in.centreGap;
  const double high = out.trailing.x - in.centreGap;
  double width = in.centreNatural;
  if (in.centreMaxWidth) width = std::min(width, *in.centreMaxWidth);
  width = std::min(width, high - low);  // the gaps are required; the item yields
  // The minimum width wins over the gaps, so a large minimum can reach into them.
  width = std::max({width, in.centreMinimum, 0.0});
  double x = std::floor((in.width - width) / 2);  // centred where the gaps allow
  // The centre is pulled left past the trailing gap first, and then clamped right to the leading
  // gap, so the leading side wins.
  if (x + width > high) x = high - width;
  if (x < low) x = low;
  out.centre = {x, width};
  return out;
}

}  // namespace mrf
