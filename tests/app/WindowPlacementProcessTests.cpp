// Where the application's windows open, as a person meets it: the main window
// comes back where it was left, the settings and privacy windows first open
// centred on the main window's screen and later where they were left.
#include "tests/app/AppProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace apptest;

class WindowPlacementProcessTest : public ::testing::Test {
 protected:
  // A bus of its own: the application is single-instance per session bus.
  static void SetUpTestSuite() {
    ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
    ASSERT_TRUE(startSessionBus()) << "dbus-daemon did not start";
  }
  static void TearDownTestSuite() {
    stopSessionBus();
    stopDisplay();
  }
};

std::string describe(const Geometry& g) {
  return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
         std::to_string(g.height);
}

bool near(const Geometry& got, const Geometry& wanted) {
  return std::abs(got.x - wanted.x) <= 1 && std::abs(got.y - wanted.y) <= 1 &&
         std::abs(got.width - wanted.width) <= 1 && std::abs(got.height - wanted.height) <= 1;
}

// Centred on the 1600 x 1000 screen (openbox keeps no panel).
bool centred(const std::string& id) {
  const Geometry g = frameOf(id);
  return g.width > 0 && std::abs(2 * g.x + g.width - 1600) <= 2 && std::abs(2 * g.y + g.height - 1000) <= 2;
}

std::string onlyWindow(const std::string& title) {
  const auto ids = windowsNamed(title);
  return ids.size() == 1 ? ids.front() : std::string();
}

TEST_F(WindowPlacementProcessTest, TheMainWindowComesBackWhereItWasLeft) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  // xdotool sizes the window itself and places the corner of its frame.
  run({"/usr/bin/xdotool", "windowsize", id, "1100", "780"});
  run({"/usr/bin/xdotool", "windowmove", id, "170", "90"});
  ASSERT_TRUE(waitFor(
      [&] { return frameOf(id).x == 170 && frameOf(id).y == 90 && geometryOf(id).width == 1100; }, 10s))
      << describe(frameOf(id));
  const Geometry left = frameOf(id);
  // The frame is saved once the moves have settled.
  const fs::path defaults = app.user().path("config/Marrowfinch/user-defaults.json");
  ASSERT_TRUE(waitFor([&] { return contents(defaults).find("\"x\":170") != std::string::npos; }, 10s))
      << contents(defaults);

  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  keys({"ctrl+q"});
  ASSERT_EQ(app.waitExit(20s), 0) << app.log();

  AppProcess again(app, "again.log");
  ASSERT_TRUE(again.showHome()) << again.log();
  const std::string shown = again.window();
  EXPECT_TRUE(waitFor([&] { return near(frameOf(shown), left); }, 10s))
      << describe(frameOf(shown)) << " after " << describe(left);
  // The window manager's placement does not come later and win.
  pause(500ms);
  EXPECT_TRUE(near(frameOf(shown), left)) << describe(frameOf(shown));
  again.endCleanly();
}

TEST_F(WindowPlacementProcessTest, AWindowMinimisedAtQuitComesBackWhereItWasShown) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  run({"/usr/bin/xdotool", "windowsize", id, "1000", "700"});
  run({"/usr/bin/xdotool", "windowmove", id, "230", "140"});
  ASSERT_TRUE(waitFor(
      [&] { return frameOf(id).x == 230 && frameOf(id).y == 140 && geometryOf(id).width == 1000; }, 10s))
      << describe(frameOf(id));
  const Geometry shown = frameOf(id);
  const fs::path defaults = app.user().path("config/Marrowfinch/user-defaults.json");
  ASSERT_TRUE(waitFor([&] { return contents(defaults).find("\"x\":230") != std::string::npos; }, 10s))
      << contents(defaults);

  run({"/usr/bin/xdotool", "windowminimize", "--sync", id});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch").empty(); }, 10s)) << "still shown";
  app.endCleanly();

  AppProcess again(app, "again.log");
  ASSERT_TRUE(again.showHome()) << again.log();
  EXPECT_TRUE(waitFor([&] { return near(frameOf(again.window()), shown); }, 10s))
      << describe(frameOf(again.window())) << " after " << describe(shown) << "\n" << contents(defaults);
  again.endCleanly();
}

TEST_F(WindowPlacementProcessTest, SettingsAndPrivacyOpenCentredThenWhereTheyWereLeft) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string main = app.window();

  keys({"ctrl+comma"});
  std::string settings;
  ASSERT_TRUE(waitFor([&] { return !(settings = onlyWindow("Marrowfinch设置")).empty(); }, 20s))
      << app.log();
  EXPECT_TRUE(waitFor([&] { return centred(settings); }, 10s)) << describe(frameOf(settings));

  // Moved, closed and opened again: where the user left it.
  run({"/usr/bin/xdotool", "windowmove", settings, "60", "70"});
  ASSERT_TRUE(waitFor([&] { return frameOf(settings).x == 60 && frameOf(settings).y == 70; }, 10s))
      << describe(frameOf(settings));
  const Geometry left = frameOf(settings);
  run({"/usr/bin/xdotool", "windowactivate", "--sync", settings});
  keys({"alt+F4"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").empty(); }, 10s));
  run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
  keys({"ctrl+comma"});
  ASSERT_TRUE(waitFor([&] { return !(settings = onlyWindow("Marrowfinch设置")).empty(); }, 20s))
      << app.log();
  EXPECT_TRUE(waitFor([&] { return near(frameOf(settings), left); }, 10s))
      << describe(frameOf(settings)) << " after " << describe(left);

  // "隐私说明": F10 opens the first menu on its first item, "关于Marrowfinch".
  run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
  menuKeys({"F10", "Down", "Down", "Return"});
  std::string privacy;
  ASSERT_TRUE(waitFor([&] { return !(privacy = onlyWindow("Marrowfinch 隐私说明")).empty(); }, 20s))
      << app.log();
  EXPECT_TRUE(waitFor([&] { return centred(privacy); }, 10s)) << describe(frameOf(privacy));
  app.endCleanly();
}

}  // namespace
}  // namespace mrf
