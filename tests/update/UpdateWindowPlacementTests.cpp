// The software-update window on an X display with a window manager: a resize
// keeps its top-left corner and lands inside the screen's work area.
#include "update/gui/UpdateController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/gui/WindowHints.h"
#include "tests/support/MainLoop.h"

#include <gdk/x11/gdkx.h>
// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace mrf {
namespace {

using namespace std::chrono_literals;

std::string describe(const std::optional<Rect>& r) {
  if (!r) return "none";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

bool inside(const Rect& frame, const Rect& area) {
  return frame.minX() >= area.minX() - 1 && frame.minY() >= area.minY() - 1 && frame.maxX() <= area.maxX() + 1 &&
         frame.maxY() <= area.maxY() + 1;
}

TEST(UpdateWindowPlacement, OpensCentredInTheWorkArea) {
  // A window on the left of the screen, so the window manager's own placement
  // would put the next window in the free space to its right.
  Gtk::Window occupier;
  occupier.set_default_size(1000, 900);
  WindowHints occupied(occupier);
  occupier.present();
  ASSERT_TRUE(test::runUntil([&] { return occupied.frame() && occupied.frame()->width > 0; }, 10s));
  occupied.move(0, 0);
  ASSERT_TRUE(test::runUntil([&] { return occupied.frame()->x < 1 && occupied.frame()->y < 1; }, 5s));

  UpdateController controller("1.2.0", {}, {});
  Gtk::Window& window = controller.window();
  WindowHints probe(window);
  window.present();
  ASSERT_TRUE(test::runUntil([&] { return probe.frame() && probe.frame()->width > 0; }, 10s));
  const Rect area = probe.workAreas().at(0);
  // Within the few pixels of decorations the window manager adds after the map.
  auto centred = [&] {
    const Rect f = *probe.frame();
    return std::fabs(f.minX() + f.width / 2 - (area.minX() + area.width / 2)) < 8 &&
           std::fabs(f.minY() + f.height / 2 - (area.minY() + area.height / 2)) < 16;
  };
  EXPECT_TRUE(test::runUntil(centred, 5s)) << describe(probe.frame()) << " in " << describe(area);
  // Only the first showing is centred; after that the window comes back
  // where the user left it.
  probe.move(area.minX() + 50, area.minY() + 60);
  ASSERT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->x - (area.minX() + 50)) < 1; }, 5s))
      << describe(probe.frame());
  test::runFor(200ms);
  window.close();
  ASSERT_TRUE(test::runUntil([&] { return !window.get_mapped(); }, 5s));
  test::runFor(200ms);
  window.present();
  auto leftThere = [&] {
    const auto f = probe.frame();
    return f && std::fabs(f->x - (area.minX() + 50)) < 1 && std::fabs(f->y - (area.minY() + 60)) < 1;
  };
  EXPECT_TRUE(test::runUntil(leftThere, 5s)) << describe(probe.frame());
  test::runFor(300ms);
  EXPECT_TRUE(leftThere()) << describe(probe.frame());
  window.destroy();
  occupier.destroy();
}

// The actions the window manager offers for the window (_NET_WM_ALLOWED_ACTIONS).
std::vector<std::string> allowedActions(Gtk::Window& window) {
  GdkSurface* surface = window.get_surface()->gobj();
  GdkDisplay* display = gdk_surface_get_display(surface);
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  if (XGetWindowProperty(dpy, gdk_x11_surface_get_xid(surface),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ALLOWED_ACTIONS"), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) names.push_back(gdk_x11_get_xatom_name_for_display(display, atoms[i]));
    XFree(data);
  }
  return names;
}

TEST(UpdateWindowPlacement, TheWindowAsksOnlyToBeMovedAndClosed) {
  UpdateController controller("1.2.0", {}, {});
  Gtk::Window& window = controller.window();
  window.present();
  auto has = [&](const std::string& action) {
    const auto actions = allowedActions(window);
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  };
  ASSERT_TRUE(test::runUntil([&] { return has("_NET_WM_ACTION_CLOSE"); }, 10s));
  test::runFor(200ms);
  EXPECT_TRUE(has("_NET_WM_ACTION_MOVE"));
  for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(has(refused)) << refused;
  // openbox keeps its minimise button whatever a window asks; other window
  // managers read the window's functions, which GTK must not have replaced.
  WindowHints probe(window);
  EXPECT_TRUE(probe.closeOnlyApplied());
  window.destroy();
}

TEST(UpdateWindowPlacement, AResizeStaysInsideTheWorkAreaAndKeepsTheCorner) {
  UpdateController controller("1.2.0", {}, {});
  Gtk::Window& window = controller.window();
  WindowHints probe(window);
  controller.setSmallWindow(false);
  window.present();
  ASSERT_TRUE(test::runUntil([&] { return probe.frame() && probe.frame()->width > 0; }, 10s));
  test::runFor(300ms);  // the window manager places it
  const std::vector<Rect> areas = probe.workAreas();
  ASSERT_EQ(areas.size(), 1u);
  const Rect area = areas[0];
  // The window manager may change its decorations once it knows the window
  // is not resizable, so they are read at each look.
  auto frameOf = [&](double width, double height) {
    const FrameInsets decor = probe.frameExtents();
    return Size{width + decor.left + decor.right, height + decor.top + decor.bottom};
  };

  // Near the bottom-right corner, then the details open: the taller window no
  // longer fits below the corner, so it moves up, still at the same x.
  const Rect closed = *probe.frame();
  const double x = area.maxX() - closed.width - 10;
  probe.move(x, area.maxY() - closed.height - 10);
  ASSERT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->x - x) < 1; }, 5s)) << describe(probe.frame());
  controller.toggleDetails();
  const double open = controller.contentSize().height;
  ASSERT_GT(open, 345);
  EXPECT_TRUE(
      test::runUntil([&] { return std::fabs(probe.frame()->height - frameOf(520, open).height) < 1; }, 5s))
      << describe(probe.frame());
  EXPECT_TRUE(test::runUntil([&] { return inside(*probe.frame(), area); }, 5s))
      << describe(probe.frame()) << " outside " << describe(area);
  EXPECT_NEAR(probe.frame()->x, x, 1);
  // Pushed up to the bottom edge, give or take the few pixels of a border the
  // window manager may drop from a window that cannot be resized.
  EXPECT_NEAR(probe.frame()->maxY(), area.maxY(), 6);

  // Partly off the screen, as a move by the user can leave it: the resize
  // brings it back inside.
  probe.move(area.maxX() - 200, area.minY() + 100);
  ASSERT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->x - (area.maxX() - 200)) < 1; }, 5s))
      << describe(probe.frame());
  controller.toggleDetails();
  EXPECT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->height - frameOf(520, 345).height) < 1; }, 5s))
      << describe(probe.frame());
  EXPECT_TRUE(test::runUntil([&] { return inside(*probe.frame(), area); }, 5s))
      << describe(probe.frame()) << " outside " << describe(area);
  controller.toggleDetails();
  EXPECT_TRUE(
      test::runUntil([&] { return std::fabs(probe.frame()->height - frameOf(520, open).height) < 1; }, 5s));

  // Where it fits, the top-left corner stays put.
  probe.move(area.minX() + 40, area.minY() + 60);
  ASSERT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->y - (area.minY() + 60)) < 1; }, 5s));
  controller.toggleDetails();
  EXPECT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->height - frameOf(520, 345).height) < 1; }, 5s))
      << describe(probe.frame());
  controller.setSmallWindow(true);
  EXPECT_TRUE(test::runUntil([&] { return std::fabs(probe.frame()->width - frameOf(440, 345).width) < 1; },
                             5s))
      << describe(probe.frame());
  EXPECT_NEAR(probe.frame()->x, area.minX() + 40, 1);
  EXPECT_NEAR(probe.frame()->y, area.minY() + 60, 1);
  window.destroy();
}

}  // namespace
}  // namespace mrf
