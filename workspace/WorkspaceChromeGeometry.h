#pragma once
// Pure geometry of the workspace header: where the window's own buttons sit
// (centred on the header) and where the header's leading, centre and trailing
// items go. No GTK here.
#include <optional>

namespace mrf {

struct WorkspaceChromeGeometry {
  // One title-bar button, in the coordinates of its parent.
  struct TitleButton {
    bool exists = true;
    bool hasSuperview = true;
    double superMinY = 0;
    double superMaxY = 0;
    double minY = 0;    // current frame origin y
    double height = 0;
    double headerMidY = 0;  // the header's mid y converted into the parent's coordinates
  };

  // Whether alignment runs at all: in a window, not full screen, with a height.
  static bool canAlign(bool inWindow, bool fullScreen, double headerHeight);
  // The y a button should move to, or none when it stays (would stick out of its
  // parent, or already sits within 0.25 of the target).
  static std::optional<double> alignedY(const TitleButton& button);

  // Header items along the x axis. Widths are the items' natural and minimum
  // widths; the result holds the allocated x and width of each.
  struct HeaderInput {
    double width = 0;
    double leadingInset = 88;  // headerLeadingInset
    double trailingInset = 12;
    double centreGap = 16;     // contextInsets
    std::optional<double> centreMaxWidth;  // contextWidth
    double leadingWidth = 0;
    double trailingWidth = 0;
    bool hasCentre = false;
    double centreMinimum = 0;
    double centreNatural = 0;
    // The window's buttons at each edge, as the desktop's decoration layout
    // puts them (0: none at that edge). The defaults are close, minimise and
    // zoom at the leading edge.
    double startControlsWidth = 62;
    double endControlsWidth = 0;
  };
  // The window's buttons sit this far from their edge; the items keep at
  // least `controlsGap` from them, and an edge without buttons gets the room
  // the leading inset leaves only when it has buttons.
  static constexpr double controlsEdge = 10;
  static constexpr double controlsGap = 6;
  struct Span {
    double x = 0;
    double width = 0;
  };
  struct HeaderPlacement {
    Span leading;
    Span trailing;
    Span centre;
    Span startControls;
    Span endControls;
  };
  static HeaderPlacement placeHeader(const HeaderInput& input);
};

}  // namespace mrf
