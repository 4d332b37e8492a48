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
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
  // xdotool sizes the window itself and places the corner of its frame.
  run({"/usr/bin/xdotool", "windowsize", id, "1100", "780"});
  run({"/usr/bin/xdotool", "windowmove", id, "170", "90"});
  ASSERT_TRUE(waitFor(
      [&] { return frameOf(id).x == 170 && frameOf(id).y == 90 && geometryOf(id).width == 1100; }, 10s))
      << describe(frameOf(id));
  const Geometry left = frameOf(id);
  // The frame is saved once the moves have settled.
  const fs::path defaults = user.path("config/Marrowfinch/user-defaults.json");
  ASSERT_TRUE(waitFor([&] { return contents(defaults).find("\"x\":170") != std::string::npos; }, 10s))
      << contents(defaults);

  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  keys({"ctrl+q"});
  ASSERT_EQ(waitExit(app, 20s), 0) << contents(log);

  const fs::path again = user.path("again.log");
  id = showHome(user, again, app);
  ASSERT_FALSE(id.empty()) << contents(again);
  EXPECT_TRUE(waitFor([&] { return near(frameOf(id), left); }, 10s))
      << describe(frameOf(id)) << " after " << describe(left);
  // The window manager's placement does not come later and win.
  pause(500ms);
  EXPECT_TRUE(near(frameOf(id), left)) << describe(frameOf(id));
  endCleanly(app, again);
}

TEST_F(WindowPlacementProcessTest, SettingsAndPrivacyOpenCentredThenWhereTheyWereLeft) {
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string main = showHome(user, log, app);
  ASSERT_FALSE(main.empty()) << contents(log);

  keys({"ctrl+comma"});
  std::string settings;
  ASSERT_TRUE(waitFor([&] { return !(settings = onlyWindow("Marrowfinch设置")).empty(); }, 20s))
      << contents(log);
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
      << contents(log);
  EXPECT_TRUE(waitFor([&] { return near(frameOf(settings), left); }, 10s))
      << describe(frameOf(settings)) << " after " << describe(left);

  // "隐私说明": F10 opens the first menu on its first item, "关于Marrowfinch".
  run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
  keys({"F10", "Down", "Down", "Return"}, 300ms);
  std::string privacy;
  ASSERT_TRUE(waitFor([&] { return !(privacy = onlyWindow("Marrowfinch 隐私说明")).empty(); }, 20s))
      << contents(log);
  EXPECT_TRUE(waitFor([&] { return centred(privacy); }, 10s)) << describe(frameOf(privacy));
  endCleanly(app, log);
}

}  // namespace
}  // namespace mrf
