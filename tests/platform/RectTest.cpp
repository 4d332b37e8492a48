/*
 * Checks centredOnScreen. It centres a window of the given size on the screen rectangle that the
 * reference rectangle overlaps most, offset by that screen's origin, and cuts a dimension that is
 * too large down to the screen. With no screens it keeps the reference position with the requested
 * size.
 */
#include "platform/Rect.h"

#include <gtest/gtest.h>

#include <vector>

namespace mrf {
namespace {

TEST(ScreenGeometry, CentresOnTheScreenTheReferenceOverlapsMost) {
  const Rect left{0, 0, 1600, 1000};
  const Rect right{1600, 0, 1280, 800};
  struct Case {
    const char* name;
    Size size;
    Rect over;
    std::vector<Rect> screens;
    Rect expected;
  };
  // Worked case, below a top panel: x = (1600 - 442) / 2 = 579 and y = 32 + (968 - 366) / 2 = 333.
  // For the main-window case the reference lies wholly on the right screen, so x = 1600 + (1280 -
  // 860) / 2 = 1810 and y = (800 - 780) / 2 = 10.
  const std::vector<Case> cases = {
      {"one screen", {442, 366}, {0, 0, 442, 366}, {left}, {579, 317, 442, 366}},
      {"below a top panel", {442, 366}, {0, 0, 442, 366}, {{0, 32, 1600, 968}}, {579, 333, 442, 366}},
      {"on the screen it overlaps most",
       {442, 366},
       {1700, 50, 442, 366},
       {left, right},
       {2019, 217, 442, 366}},
      {"on a main window's screen, whatever its own size",
       {860, 780},
       {1650, 40, 1100, 700},
       {left, right},
       {1810, 10, 860, 780}},
      {"larger than the screen", {442, 660}, {0, 0, 442, 660}, {{0, 0, 800, 600}}, {179, 0, 442, 600}},
      {"no usable screen", {442, 366}, {10, 20, 100, 100}, {}, {10, 20, 442, 366}},
  };
  for (const Case& c : cases) {
    const Rect got = centredOnScreen(c.size, c.over, c.screens);
    // The name and the actual geometry are streamed so that a failing case identifies itself.
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.x << "," << got.y << " " << got.width << "x"
                               << got.height;
  }
}

}  // namespace
}  // namespace mrf
