/*
 * Drives WindowHints against real GTK windows on a private X display with a window manager,
 * checking that moves, keep-above and the description of the screen reach the manager and are
 * reported back. Shown builds a 640x480 window with hints attached, presents it and waits until
 * the manager has given it a frame. main sends every GLib warning, critical and error into a test
 * failure, then brings up the display and only after that GTK.
 */
#include "platform/gui/WindowHints.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cmath>

#include "platform/MainDispatch.h"
#include "tests/support/MainLoop.h"
#include "tests/support/gui/PrivateDisplay.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;

struct Shown {
  Gtk::Window window;
  std::unique_ptr<WindowHints> hints;
  Shown() {
    window.set_default_size(640, 480);
    hints = std::make_unique<WindowHints>(window);
    window.present();
    // EXPECT rather than ASSERT, because a constructor cannot return early: a window that never
    // got a frame fails the test, and the test body still runs.
    EXPECT_TRUE(test::runUntil([&] { return hints->frame() && hints->frame()->width > 0; }, 10s));
    test::runFor(300ms);  // let the window manager finish placing it
  }
  ~Shown() { window.destroy(); }
};

TEST(WindowHints, MovesTheVisibleFrameAndReportsTheMove) {
  Shown s;
  ASSERT_TRUE(s.hints->positionable());
  int moves = 0;
  s.hints->setMoveHandler([&] { ++moves; });
  const Rect before = *s.hints->frame();
  s.hints->move(210, 150);
  ASSERT_TRUE(test::runUntil(
      [&] {
        auto f = s.hints->frame();
        return f && std::fabs(f->x - 210) < 1 && std::fabs(f->y - 150) < 1;
      },
      5s))
      << s.hints->frame()->x << "," << s.hints->frame()->y;
  // A move keeps the frame's size.
  EXPECT_EQ(s.hints->frame()->width, before.width);
  // The move handler is polled for rather than checked at once, since the report arrives through
  // the event loop.
  EXPECT_TRUE(test::runUntil([&] { return moves > 0; }, 3s));
}

TEST(WindowHints, AMoveBeforeTheMapReplacesTheWindowManagersPlacement) {
  Gtk::Window window;
  window.set_default_size(500, 400);
  WindowHints hints(window);
  // The move is asked for before present(), so the hints must hold it until the window is mapped.
  hints.move(230, 170);
  window.present();
  auto there = [&] {
    auto f = hints.frame();
    return f && std::fabs(f->x - 230) < 1 && std::fabs(f->y - 170) < 1;
  };
  EXPECT_TRUE(test::runUntil(there, 10s));
  // Waits again after the window has reached the spot and checks that it is still there, so a
  // placement by the manager that lands later fails the test.
  test::runFor(300ms);
  EXPECT_TRUE(there()) << hints.frame()->x << "," << hints.frame()->y;
  window.destroy();
}

TEST(WindowHints, KeepAboveReachesTheWindowManager) {
  Shown s;
  EXPECT_FALSE(s.hints->keepAboveApplied());
  s.hints->setKeepAbove(true);
  // keepAbove() reflects the request at once, while keepAboveApplied() changes only after the
  // manager has acted on it, which is why that one is polled.
  EXPECT_TRUE(s.hints->keepAbove());
  EXPECT_TRUE(test::runUntil([&] { return s.hints->keepAboveApplied(); }, 5s));
  s.hints->setKeepAbove(false);
  EXPECT_TRUE(test::runUntil([&] { return !s.hints->keepAboveApplied(); }, 5s));
}

TEST(WindowHints, WorkAreasAndFrameExtentsDescribeTheScreen) {
  Shown s;
  auto areas = s.hints->workAreas();
  // One screen gives one work area, bounded by the 1600 by 1000 display.
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_GT(areas[0].width, 0);
  EXPECT_LE(areas[0].maxX(), 1600);
  EXPECT_LE(areas[0].maxY(), 1000);
  auto extents = s.hints->frameExtents();
  EXPECT_GE(extents.top, 0);
  auto frame = *s.hints->frame();
  // The visible frame holds the window's own area plus the manager's decorations.
  EXPECT_NEAR(frame.width, s.window.get_width() + extents.left + extents.right, 1);
}

TEST(WindowHints, OutlivingItsDestroyedWindowIsQuiet) {
  // Held by pointer so the hints can outlive their destroyed window and be freed only at the end.
  auto hints = std::make_unique<Shown>();
  hints->window.destroy();
  // Other windows keep sending configure events the hints used to look at.
  Shown other;
  other.hints->move(120, 90);
  test::runFor(500ms);
  // With the window gone, the hints report no frame, no positioning and no work areas.
  EXPECT_FALSE(hints->hints->positionable());
  EXPECT_FALSE(hints->hints->frame());
  EXPECT_TRUE(hints->hints->workAreas().empty());
  hints.reset();
}

}  // namespace
}  // namespace mrf

// A GTK warning or critical fails the running test.
GLogWriterOutput failOnProblems(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // Only these levels fail the test, and every message is still handed on to GLib's default
  // writer.
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    for (gsize i = 0; i < count; ++i)
      if (std::string(fields[i].key) == "MESSAGE") ADD_FAILURE() << static_cast<const char*>(fields[i].value);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

int main(int argc, char** argv) {
  // Installed before anything else runs, so warnings raised while GTK starts up also go through
  // it.
  g_log_set_writer_func(&failOnProblems, nullptr, nullptr);
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  // The display must exist before gtk_init(), which connects to it; without one no test runs and
  // the program exits with 1.
  if (!mrf::test::startPrivateDisplay(true)) {
    fprintf(stderr, "no private X display with a window manager\n");
    return 1;
  }
  gtk_init();
  Gtk::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
