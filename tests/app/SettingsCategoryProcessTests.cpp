// '软件与隐私…' in the real application, in the private network, while the main
// view loads a service page: the settings window shows its software and
// privacy category however the request, the settings page's load and the
// page's start fall. The page reads the installation preferences for its
// '安装标识' row when it shows that category, and only then; the log says so,
// beside a line for every menu command and every step of a category request,
// so a miss tells a key that reached another item from a request that was lost.
#include <signal.h>

#include <functional>
#include <sstream>

#include "tests/app/PrivateNetworkSuite.h"

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

const std::string note = "/explore/5e1f5e1f5e1f5e1f5e1f5e1f";
const std::string noteURL = "https://www.xiaohongshu.com" + note;
const std::string settingsTitle = "Marrowfinch设置";
const std::string interrupted = "页面中断，请关闭后重新打开";
const std::string shown = "Marrowfinch installation preferences read";
// F10 opens the first menu on its first item; five Ups from there, around the
// bottom, reach "软件与隐私…" (seven would reach "设置…").
const std::vector<std::string> appSettingsKeys = {"F10", "Up", "Up", "Up", "Up", "Up", "Return"};

// The lines of the log that tell where a request went.
std::string trail(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (const char* part : {"menu command", "settings category", "installation preferences", "page loaded",
                             "navigation error"}) {
      if (line.find(part) != std::string::npos) {
        out += line.substr(line.find("Marrowfinch ")) + "\n";
        break;
      }
    }
  }
  return out;
}

// Position of `line` in the log, npos when absent.
std::size_t at(const std::string& log, const std::string& line) { return log.find(line + "\n"); }

bool logged(const AppProcess& app, const std::string& line) {
  return at(app.log(), line) != std::string::npos;
}
bool waitLogged(const AppProcess& app, const std::string& line) {
  return waitFor([&] { return logged(app, line); }, 20s);
}
// How often the page showed the software and privacy category.
std::size_t shownTimes(const AppProcess& app) { return count(app.log(), shown + "\n"); }

void activateAction(const std::string& action) {
  run({"/usr/bin/gdbus", "call", "--session", "--dest", "example.marrowfinch.Marrowfinch", "--object-path",
       "/example/marrowfinch/Marrowfinch", "--method", "org.gtk.Actions.Activate", action, "[]", "{}"});
}

// Walks the application menu from the main window with the keys alone, the
// pointer out of the menu's way (a pointer resting on the menu is the case of
// TheKeysChooseTheRowWhateverRowThePointerRestsOn).
void walkMenu(const std::string& main, const std::vector<std::string>& names) {
  run({"/usr/bin/xdotool", "mousemove", "1599", "999"});
  run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
  menuKeys(names);
}

class SettingsCategory : public PrivateNetworkTest {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    // The note arrives over eight seconds: the main view is still loading it
    // while the settings window opens.
    std::vector<std::string> chunks = {"<!doctype html><meta charset=utf-8><title>笔记</title><body>"};
    for (int i = 0; i < 40; ++i) chunks.push_back("<p>" + std::to_string(i) + "</p>");
    server().serve("www.xiaohongshu.com", note,
                   test::HttpResponse::streamed(chunks, 200ms, "text/html; charset=utf-8"));
  }
};

// The page shows the category after the one request of the opening; the
// log's trail is the message.
void expectAppCategory(const AppProcess& start) {
  EXPECT_TRUE(waitFor([&] { return shownTimes(start) > 0; }, 20s)) << trail(start.log());
  const std::string log = start.log();
  EXPECT_NE(at(log, "Marrowfinch menu command: app-settings"), std::string::npos) << trail(log);
  EXPECT_EQ(count(log, "Marrowfinch settings category requested: app\n"), 1u) << trail(log);
  EXPECT_EQ(windowsNamed(settingsTitle).size(), 1u);
}

TEST_F(SettingsCategory, TheMenuOpensSoftwareAndPrivacyAtTheFirstStartWhileTheMainViewLoads) {
  // Ten first starts of a fresh HOME, the keys as soon as the window shows or a little later.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    AppProcess start;
    ASSERT_TRUE(start.launch(noteURL)) << start.log();
    const std::string main = start.window();
    pause(std::chrono::milliseconds(400 * (i % 3)));
    walkMenu(main, appSettingsKeys);
    ASSERT_TRUE(waitFor([] { return windowsNamed(settingsTitle).size() == 1; }, 20s)) << trail(start.log());
    expectAppCategory(start);
    const std::string log = start.log();
    // A new settings view counts as loading from its first request on.
    EXPECT_NE(at(log, "Marrowfinch settings category kept: app"), std::string::npos) << trail(log);
    EXPECT_NE(at(log, "Marrowfinch settings category delivered: app"), std::string::npos) << trail(log);
    EXPECT_EQ(at(log, "Marrowfinch menu command: settings"), std::string::npos) << trail(log);
    // The case is the one it claims: the service page was still loading when the request came.
    const std::size_t loaded = at(log, "Marrowfinch page loaded: " + noteURL);
    EXPECT_TRUE(loaded == std::string::npos || loaded > at(log, "Marrowfinch menu command: app-settings"))
        << trail(log);
    start.endCleanly();
  }
}

// A pointer resting anywhere the first menu drops down, row by row: the keys
// still choose the row, as they do with the pointer elsewhere.
TEST_F(SettingsCategory, TheKeysChooseTheRowWhateverRowThePointerRestsOn) {
  AppProcess start;
  ASSERT_TRUE(start.launch(noteURL)) << start.log();
  const std::string main = start.window();
  const Geometry window = geometryOf(main);
  for (int y = 40; y <= 300; y += 20) {
    SCOPED_TRACE("pointer " + std::to_string(y) + " px below the window's top");
    const std::size_t commands = count(start.log(), "Marrowfinch menu command: ");
    run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
    run({"/usr/bin/xdotool", "mousemove", std::to_string(window.x + 60), std::to_string(window.y + y)});
    pause(300ms);
    menuKeys(appSettingsKeys);
    ASSERT_TRUE(waitFor([&] { return count(start.log(), "Marrowfinch menu command: ") > commands; }, 10s))
        << trail(start.log());
    EXPECT_EQ(lastLogged(start.logFile(), "Marrowfinch menu command: "), "app-settings")
        << trail(start.log());
  }
  // The mouse still works the menu: a click on "Marrowfinch" in the bar, down
  // to "软件与隐私…" (the fourth row, about 157 px below the window's top), a click.
  const std::size_t commands = count(start.log(), "Marrowfinch menu command: ");
  run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
  run({"/usr/bin/xdotool", "mousemove", std::to_string(window.x + 52), std::to_string(window.y + 19), "click",
       "1"});
  pause(600ms);
  for (int step : {100, 140, 157}) {
    run({"/usr/bin/xdotool", "mousemove", std::to_string(window.x + 63), std::to_string(window.y + step)});
    pause(150ms);
  }
  run({"/usr/bin/xdotool", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return count(start.log(), "Marrowfinch menu command: ") > commands; }, 10s))
      << trail(start.log());
  EXPECT_EQ(lastLogged(start.logFile(), "Marrowfinch menu command: "), "app-settings") << trail(start.log());
  start.endCleanly();
}

struct Opening {
  const char* name;
  // From the main window, with the settings window not yet made; leaves it
  // on its default category, "专注".
  std::function<void(const AppProcess&, const std::string& main)> before;
  std::function<void(const std::string& main)> open;
  const char* path;  // the line that shows which way the request went
};

void PrintTo(const Opening& opening, std::ostream* out) { *out << opening.name; }

void openedOnFocus(const AppProcess& start, const std::string& main) {
  walkMenu(main, {"ctrl+comma"});
  ASSERT_TRUE(waitLogged(start, "Marrowfinch settings category delivered: none")) << trail(start.log());
}

class SettingsAlreadyMade : public SettingsCategory, public ::testing::WithParamInterface<Opening> {};

TEST_P(SettingsAlreadyMade, OpeningSoftwareAndPrivacyShowsIt) {
  const Opening& opening = GetParam();
  AppProcess start;
  ASSERT_TRUE(start.launch(noteURL)) << start.log();
  const std::string main = start.window();
  opening.before(start, main);
  if (HasFatalFailure()) return;
  ASSERT_EQ(shownTimes(start), 0u) << trail(start.log());
  opening.open(main);
  expectAppCategory(start);
  EXPECT_TRUE(logged(start, opening.path)) << trail(start.log());
  EXPECT_TRUE(windowsNamed(interrupted).empty());
  start.endCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SettingsAlreadyMade,
    ::testing::Values(
        // The page is there and shows "专注": the request is pushed at once.
        Opening{"OpenOnAnotherCategory", openedOnFocus,
                [](const std::string& main) { walkMenu(main, appSettingsKeys); },
                "Marrowfinch settings category pushed: app"},
        // Asked again while the settings page is still loading: kept for its finish.
        Opening{"WhileItsPageLoads",
                [](const AppProcess&, const std::string&) { activateAction("settings"); },
                [](const std::string&) { activateAction("app-settings"); },
                "Marrowfinch settings category kept: app"},
        // The page's process ended and the window was closed: the opening
        // reloads the page, which takes the request when it finishes.
        Opening{"AfterItsPageProcessEnded",
                [](const AppProcess& start, const std::string& main) {
                  openedOnFocus(start, main);
                  if (::testing::Test::HasFatalFailure()) return;
                  for (pid_t page : webProcessesOf(start.pid())) kill(page, SIGKILL);
                  ASSERT_TRUE(waitFor([] { return windowsNamed(interrupted).size() == 1; }, 20s));
                  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed(interrupted).front()});
                  keys({"alt+F4"});
                  ASSERT_TRUE(waitFor([] { return windowsNamed(interrupted).empty(); }, 10s));
                },
                [](const std::string& main) { walkMenu(main, appSettingsKeys); },
                "Marrowfinch settings category kept: app"}),
    [](const ::testing::TestParamInfo<Opening>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mrf::apptest
