/*
 * Checks MainWindowFrame in a real GTK window: the RealWindow fixture builds the frame over
 * WindowModes, a fake host and a UserDefaults file in a temporary directory. The tests drive a
 * mode switch, window moves and the pin action, then read the frame, the content size, the stored
 * state file and what the host was told. Each test starts from a window at (100,100) with no
 * stored file.
 */
#include "app/gui/MainWindowFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "tests/app/WindowModeFakes.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so the directory, the file path and the defaults exist
// before `modes` takes them. They are torn down in reverse.
struct RealWindow {
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "user-defaults.json";
  UserDefaults defaults{file};
  WindowState state;
  test::FakeWindowHost host;
  WindowModes modes{state, host, defaults, Clock::system()};
  Gtk::Window window;
  Gtk::Box content;
  std::unique_ptr<MainWindowFrame> frame;

  RealWindow() {
    window.set_child(content);
    window.set_default_size(1000, 700);
    frame = std::make_unique<MainWindowFrame>(window, modes);
    modes.attach(frame.get());
    window.present();
    // The frame is known only after the window is mapped, so the move below waits for it.
    EXPECT_TRUE(test::runUntil([&] { return frame->hints().frame().has_value(); }, 10s));
    frame->hints().move(100, 100);
    EXPECT_TRUE(test::runUntil([&] { return std::fabs(frame->frame().x - 100) < 1; }, 5s));
    // Waits out any delayed write the setup move scheduled, then deletes the file so a test sees
    // only its own writes.
    test::runFor(400ms);
    std::filesystem::remove(file);
  }
  ~RealWindow() {
    // Detached first, so `modes` holds no pointer to the frame that is destroyed next.
    modes.attach(nullptr);
    frame.reset();
    window.destroy();
  }
};

TEST(MainWindowFrame, FirstSwitchToSmallKeepsTheTopLeftCorner) {
  RealWindow w;
  const Rect before = w.frame->frame();
  w.modes.setWindowMode(WindowMode::small);
  ASSERT_TRUE(test::runUntil([&] { return w.content.get_width() == 480 && w.content.get_height() == 640; }, 5s))
      << w.content.get_width() << "x" << w.content.get_height();
  test::runFor(300ms);
  const Rect after = w.frame->frame();
  EXPECT_NEAR(after.x, before.x, 1);
  EXPECT_NEAR(after.y, before.y, 1);
}

// Moves to x = 120, 140 and 160. No file right after them shows the write is delayed. The stored x
// of 160 is the last move's. No rewrite within 800ms of deleting shows one write per burst.
TEST(MainWindowFrame, MovesInABurstWriteTheStateOnce) {
  RealWindow w;
  for (int i = 1; i <= 3; ++i) {
    w.frame->hints().move(100 + 20 * i, 100);
    ASSERT_TRUE(test::runUntil([&] { return std::fabs(w.frame->frame().x - (100 + 20 * i)) < 1; }, 2s));
  }
  EXPECT_FALSE(std::filesystem::exists(w.file));  // debounced, not written per move
  ASSERT_TRUE(test::runUntil([&] { return std::filesystem::exists(w.file); }, 2s));
  UserDefaults reread(w.file);
  auto stored = WindowState::tryDecode(*reread.value(WindowState::defaultsKey));
  ASSERT_TRUE(stored && stored->standardFrame);
  EXPECT_NEAR(stored->standardFrame->x, 160, 1);
  std::filesystem::remove(w.file);
  test::runFor(800ms);
  EXPECT_FALSE(std::filesystem::exists(w.file));
}

TEST(MainWindowFrame, PinKeepsTheWindowAboveAndPushesIt) {
  RealWindow w;
  w.modes.windowAction("pin");
  EXPECT_TRUE(test::runUntil([&] { return w.frame->hints().keepAboveApplied(); }, 5s));
  EXPECT_EQ(w.host.count("push"), 1);
  EXPECT_TRUE(w.host.told.back().pinned);
}

}  // namespace
}  // namespace mrf
