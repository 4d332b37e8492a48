// The application as a real process (AppProcess.h), on the test's session
// bus and on an X server of its own.
#include "tests/app/AppProcess.h"
#include "platform/Json.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace apptest;

class AppProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startDisplay()) << "Xvfb did not start"; }
  static void TearDownTestSuite() { stopDisplay(); }
};

TEST_F(AppProcessTest, ShowsTheLocalHomePageAnswersASecondLaunchAndQuitsWhenClosed) {
  ASSERT_TRUE(fs::exists(bundle() / "Contents/MacOS/Marrowfinch")) << bundle();
  User user;
  const fs::path log = user.path("app.log");
  const std::string executable = (bundle() / "Contents/MacOS/Marrowfinch").string();
  pid_t app = spawn({executable}, user.env(), log);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(waitFor([&] { return contents(log).find("Marrowfinch page loaded: marrowfinch://app/home.html") != std::string::npos; },
                      60s))
      << contents(log);
  ASSERT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch").size() == 1; }, 10s));
  std::this_thread::sleep_for(1500ms);  // the page's first frames
  const double luminance = screenshot(buildDir() / "screenshots" / "app-local-home.png");
  EXPECT_GT(luminance, 5.0);

  // A second launch hands over to the first and ends; still one window.
  pid_t second = spawn({executable}, user.env(), user.path("second.log"));
  EXPECT_EQ(waitExit(second, 20s), 0) << contents(user.path("second.log"));
  EXPECT_EQ(windowsNamed("Marrowfinch").size(), 1u);
  EXPECT_EQ(waitpid(app, nullptr, WNOHANG), 0) << "the first instance ended";

  // Closing the main window (the last window) quits through the shut-down sequence.
  const std::string id = windowsNamed("Marrowfinch").front();
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(waitExit(app, 20s), 0) << contents(log);
  const std::string defaults = contents(user.path("config/Marrowfinch/user-defaults.json"));
  EXPECT_NE(defaults.find("MarrowfinchWindowState.v1"), std::string::npos) << defaults;
  EXPECT_EQ(contents(log).find("CRITICAL"), std::string::npos) << contents(log);
}

TEST_F(AppProcessTest, MenuShortcutsSwitchModesReloadHomeAndIgnoreModesInFullScreen) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1500ms);
  const auto standard = windowSize(id);
  EXPECT_GE(standard.first, 760);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-standard-window.png"), 5.0);

  // Ctrl+R on the local home page goes home instead of reloading: already
  // there, so the page is not loaded again.
  const std::size_t loads = count(app.log(), home);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+r"});
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(count(app.log(), home), loads) << app.log();

  // Ctrl+Shift+M: the small window, 480 wide, saved after the debounce.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+shift+m"});
  ASSERT_TRUE(waitFor([&] { return windowSize(id).first < 700; }, 10s)) << windowSize(id).first;
  EXPECT_NEAR(windowSize(id).first, 480, 60);
  std::this_thread::sleep_for(1000ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-small-window.png"), 5.0);
  const fs::path defaults = app.user().path("config/Marrowfinch/user-defaults.json");
  EXPECT_TRUE(waitFor([&] { return contents(defaults).find("\"mode\":\"small\"") != std::string::npos; }, 5s))
      << contents(defaults);

  // In full screen the mode items are disabled: the shortcut changes nothing.
  // Wait for the window manager to carry out each full-screen change: a loaded
  // machine can take longer than any fixed pause.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "F11"});
  waitFor([&] { return windowSize(id).first >= 1500; }, 15s);
  std::this_thread::sleep_for(500ms);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+shift+m"});
  std::this_thread::sleep_for(1000ms);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "F11"});
  waitFor([&] { return windowSize(id).first < 700; }, 15s);
  EXPECT_LT(windowSize(id).first, 700);

  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.waitExit(20s), 0) << app.log();
  EXPECT_NE(contents(defaults).find("\"mode\":\"small\""), std::string::npos) << contents(defaults);
  EXPECT_EQ(app.log().find("CRITICAL"), std::string::npos) << app.log();
}

TEST_F(AppProcessTest, AddingAnAccountFromTheMenuSwitchesStoresTheRegistryAndDropsTheSettingsWindow) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1000ms);
  // The settings window is open before the switch.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+comma"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").size() == 1; }, 20s)) << app.log();
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  std::this_thread::sleep_for(500ms);
  const std::size_t loads = count(app.log(), home);
  // F10 opens the menu bar; the fourth menu is "账号", its next-to-last item "添加账号…".
  for (const char* key : {"F10", "Right", "Right", "Right", "Up", "Up", "Return"}) {
    run({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) << app.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-account-prompt.png"), 5.0);
  // "继续" is the default: the offered name "账号 2" is taken and the switch runs.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  const fs::path registry = app.user().path("data/Marrowfinch/account-profiles.json");
  ASSERT_TRUE(waitFor([&] { return contents(registry).find("账号 2") != std::string::npos; }, 10s)) << app.log();
  // The new account's workspace opens its home page.
  EXPECT_TRUE(waitFor([&] { return loadsEnded(app.logFile()) > loads; }, 30s)) << app.log();
  EXPECT_TRUE(windowsNamed("添加账号").empty());
  // The switch destroyed the settings window; the next request builds a new one.
  EXPECT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").empty(); }, 5s));
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+comma"});
  EXPECT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").size() == 1; }, 20s)) << app.log();
  app.endCleanly();
}

TEST_F(AppProcessTest, StartedWithALinkRunsStartUpAndLaterLinksReachTheRunningInstance) {
  User user;
  const fs::path log = user.path("app.log");
  const std::string executable = (bundle() / "Contents/MacOS/Marrowfinch").string();
  // Started by the desktop for a link: start-up runs on "open", not "activate".
  pid_t app = spawn({executable, "https://www.xiaohongshu.com/explore/0123456789abcdef01234567"}, user.env(), log);
  // The main view goes to the note (offline its load ends in the failure bar).
  const auto loaded = [&](const std::string& url) { return waitFor([&] { return loadEnded(log, url); }, 60s); };
  if (!loaded("https://www.xiaohongshu.com/explore/0123456789abcdef01234567")) {
    kill(app, SIGKILL);
    waitExit(app, 5s);
    FAIL() << contents(log);
  }
  // Links handed over later, one and two in a request and one that is no note link, go to
  // the running instance; the wrapped note link opens its note there.
  for (const std::vector<std::string>& links :
       {std::vector<std::string>{executable, "marrowfinch://note/1"},
        std::vector<std::string>{executable, "https://www.xiaohongshu.com/explore/1", "https://www.xiaohongshu.com/explore/2"},
        std::vector<std::string>{
            executable, "marrowfinch://open?url=https%3A%2F%2Fwww.xiaohongshu.com%2Fexplore%2Ffedcba9876543210fedcba98"}}) {
    pid_t remote = spawn(links, user.env(), user.path("remote.log"));
    EXPECT_EQ(waitExit(remote, 20s), 0) << contents(user.path("remote.log"));
  }
  EXPECT_TRUE(loaded("https://www.xiaohongshu.com/explore/fedcba9876543210fedcba98")) << contents(log);
  EXPECT_EQ(windowsNamed("Marrowfinch").size(), 1u);
  EXPECT_EQ(waitpid(app, nullptr, WNOHANG), 0) << contents(log);
  kill(app, SIGTERM);
  EXPECT_EQ(waitExit(app, 20s), 0) << contents(log);
}

TEST_F(AppProcessTest, StartUpLogsEveryStepInOrderAndLeavesTheNetworkStepsUntilAfterTheFirstFrame) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string prefix = "Marrowfinch start-up: ";
  ASSERT_TRUE(waitFor([&] { return app.log().find(prefix + "automatic updater started") != std::string::npos; }, 30s))
      << app.log();
  const std::string text = app.log();
  std::size_t at = 0;
  for (const char* step :
       {"main entered", "GTK initialised, application created", "application registered", "activated",
        "resources and metadata", "automatic updater created", "resource server", "account and settings store",
        "window state", "media downloads", "menus", "main web view", "window realized", "settings windows",
        "workspace", "main window", "lifecycle observers", "workspace revealed", "window mapped",
        "window presented", "first frame",
        "installation identity and reporter", "installation report", "automatic updater started"}) {
    const std::size_t found = text.find(prefix + step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order\n" << text;
    at = found;
  }
  for (const char* step : {"home page loaded", "home page shown"}) {
    EXPECT_EQ(count(text, prefix + step), 1u) << step << "\n" << text;
  }
  // One line each, with the time since main() and the monotonic clock.
  EXPECT_EQ(count(text, prefix + "first frame at "), 1u) << text;
  EXPECT_NE(text.find(" us)"), std::string::npos) << text;
  // The identity is stored from the first run on, as before.
  EXPECT_NE(contents(app.user().path("config/Marrowfinch/user-defaults.json")).find("MarrowfinchPublicInstallation.identity.v1"),
            std::string::npos);
  app.endCleanly();
}

TEST_F(AppProcessTest, TerminationSignalQuitsCleanly) {
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = spawn({(bundle() / "Contents/MacOS/Marrowfinch").string()}, user.env(), log);
  ASSERT_TRUE(waitFor([&] { return contents(log).find("Marrowfinch page loaded:") != std::string::npos; }, 60s))
      << contents(log);
  kill(app, SIGTERM);
  EXPECT_EQ(waitExit(app, 20s), 0) << contents(log);
  EXPECT_TRUE(fs::exists(user.path("config/Marrowfinch/user-defaults.json")));
}

TEST_F(AppProcessTest, MetadataThatIsNoObjectEndsInTheAlertAndLeavesTheDataAsItWas) {
  User user;
  // A copy of the bundle whose metadata is a list.
  const fs::path copy = user.path("Broken/Marrowfinch.app");
  fs::create_directories(copy.parent_path());
  fs::copy(bundle(), copy, fs::copy_options::recursive);
  {
    std::ofstream out(copy / "Contents/Resources/Web/app-metadata.json", std::ios::trunc);
    out << "[1,2]";
  }
  user.dir().writeFile("data/Marrowfinch/account-profiles.json",
                       "{\"profiles\":[{\"id\":\"00000000-0000-0000-0000-000000000000\",\"name\":\"原有账号\"}],"
                       "\"activeID\":\"00000000-0000-0000-0000-000000000000\"}");
  user.dir().writeFile("data/Marrowfinch/settings.json", "{\"enabled\":false}");
  user.dir().writeFile("config/Marrowfinch/user-defaults.json", "{\"MarrowfinchWindowState.v1\":{\"mode\":\"small\"}}");
  const auto data = snapshot(user.path("data"));
  const auto config = snapshot(user.path("config"));

  const fs::path log = user.path("app.log");
  pid_t app = spawn({(copy / "Contents/MacOS/Marrowfinch").string()}, user.env(), log);
  ASSERT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch").size() == 1; }, 30s)) << contents(log);
  std::this_thread::sleep_for(500ms);
  screenshot(buildDir() / "screenshots" / "app-startup-alert.png");
  EXPECT_EQ(waitpid(app, nullptr, WNOHANG), 0) << "ended before the alert was answered";
  const std::string id = windowsNamed("Marrowfinch").front();
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  EXPECT_EQ(waitExit(app, 20s), 0) << contents(log);
  // The updater, created before the failing step, took its install lock: the
  // updates folder and its lock file are the only additions.
  auto after = snapshot(user.path("data"));
  std::erase_if(after, [](const auto& entry) { return entry.first.rfind("Marrowfinch/Updates", 0) == 0; });
  EXPECT_EQ(after, data);
  EXPECT_EQ(snapshot(user.path("config")), config);
}


// --- Accounts: the confirmation, rename, select and the pop-up menu ---

// The one visible window of `pid` besides `main`, or empty.
std::string otherWindow(pid_t pid, const std::string& main) {
  std::vector<std::string> ids = windowsOf(pid);
  std::erase(ids, main);
  return ids.size() == 1 ? ids.front() : std::string();
}


// Time for a menu to open or move between keys.
constexpr auto menuStep = 300ms;

// F10 opens the menu bar; the fourth menu is "账号". Up from no selection
// reaches its last item, "重命名当前账号…"; the one before is "添加账号…".
void openAccountMenu() { keys({"F10", "Right", "Right", "Right"}, menuStep); }

const char* const originalID = "00000000-0000-0000-0000-000000000000";
const char* const secondID = "5E2C6A40-3B1D-4C8E-9F70-1A2B3C4D5E6F";

fs::path registryOf(const User& user) { return user.path("data/Marrowfinch/account-profiles.json"); }

// A registry of accounts (identity, name) with the first one active.
void writeRegistry(const User& user, const std::vector<std::pair<std::string, std::string>>& accounts) {
  Json profiles = Json::array();
  for (const auto& [id, name] : accounts) profiles.push_back(Json{{"id", id}, {"name", name}});
  user.dir().writeFile("data/Marrowfinch/account-profiles.json",
                       Json{{"activeID", accounts.front().first}, {"profiles", profiles}}.dump());
}


// The registry as stored, or null when it is missing or unreadable.
Json registryJson(const User& user) {
  std::ifstream in(registryOf(user));
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const auto parsed = json::tryParse(text);
  return parsed && parsed->is_object() ? *parsed : Json();
}

TEST_F(AppProcessTest, UnsentSearchTextAsksBeforeAnAddedAccountSwitchesAndStayingChangesNothing) {
  AppProcess app;
  writeRegistry(app.user(), {{originalID, "原有账号"}});
  const std::string before = contents(registryOf(app.user()));
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1000ms);
  // Ctrl+L opens the search editor with the field focused; the text typed there is unsent.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+l"});
  run({"/usr/bin/xdotool", "type", "--delay", "30", "oolong tea"});
  std::this_thread::sleep_for(500ms);

  // Adds "账号 2" through the menu and waits for the confirmation; its id.
  const auto addAndConfirm = [&]() -> std::string {
    run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    openAccountMenu();
    keys({"Up", "Up", "Return"}, menuStep);
    if (!waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) return "";
    run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
    std::string dialog;
    waitFor([&] { return windowsNamed("添加账号").empty() && !(dialog = otherWindow(app.pid(), id)).empty(); }, 10s);
    if (!dialog.empty()) run({"/usr/bin/xdotool", "windowactivate", "--sync", dialog});
    return dialog;
  };

  const std::size_t loads = loadsEnded(app.logFile());
  std::string dialog = addAndConfirm();
  ASSERT_FALSE(dialog.empty()) << app.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-unsent-content-confirmation.png"), 5.0);
  // "留在这里" is the default: Return stays, and the added account is not kept.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(waitFor([&] { return windowsOf(app.pid()) == std::vector<std::string>{id}; }, 10s));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(contents(registryOf(app.user())), before);
  EXPECT_EQ(loadsEnded(app.logFile()), loads) << app.log();

  // Again, and "切换账号" (the second button) switches.
  dialog = addAndConfirm();
  ASSERT_FALSE(dialog.empty()) << app.log();
  keys({"Tab", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return contents(registryOf(app.user())) != before; }, 10s)) << app.log();
  const Json registry = registryJson(app.user());
  ASSERT_TRUE(registry.is_object()) << contents(registryOf(app.user()));
  ASSERT_EQ(registry["profiles"].size(), 2u) << registry.dump();
  EXPECT_EQ(registry["profiles"][1]["name"], "账号 2");
  EXPECT_EQ(registry["activeID"], registry["profiles"][1]["id"]);
  EXPECT_TRUE(waitFor([&] { return loadsEnded(app.logFile()) > loads; }, 30s)) << app.log();
  app.endCleanly();
}

TEST_F(AppProcessTest, RenamingThroughTheMenuStoresTheNameAsTyped) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1000ms);
  openAccountMenu();
  keys({"Up", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return windowsNamed("重命名当前账号").size() == 1; }, 10s)) << app.log();
  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed("重命名当前账号").front()});
  // An underscore and markup-like text, kept exactly.
  const std::string name = "a_<b>x</b>";
  keys({"ctrl+a"}, menuStep);
  run({"/usr/bin/xdotool", "type", "--delay", "30", name});
  std::this_thread::sleep_for(300ms);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(waitFor([&] { return registryJson(app.user()).is_object(); }, 10s)) << app.log();
  const Json registry = registryJson(app.user());
  ASSERT_EQ(registry["profiles"].size(), 1u) << registry.dump();
  EXPECT_EQ(registry["profiles"][0]["name"], name) << registry.dump();
  EXPECT_EQ(registry["activeID"], originalID);
  EXPECT_TRUE(windowsNamed("重命名当前账号").empty());
  // The refilled menu shows the name as typed, with no mnemonic and no markup.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  openAccountMenu();
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-account-menu-renamed.png"), 5.0);
  keys({"Escape", "Escape"}, menuStep);
  app.endCleanly();
}

TEST_F(AppProcessTest, SelectingTheOtherAccountActivatesItAndBuildsItsWorkspace) {
  AppProcess app;
  writeRegistry(app.user(), {{originalID, "原有账号"}, {secondID, "工作"}});
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(fs::exists(app.user().path(std::string("data/Marrowfinch/Accounts/") + secondID)));
  const std::size_t loads = loadsEnded(app.logFile());
  // Items: "登录或查看当前账号", "原有账号（当前）", "工作", "添加账号…", "重命名当前账号…".
  openAccountMenu();
  keys({"Up", "Up", "Up", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return json::stringAt(registryJson(app.user()), "activeID") == std::optional<std::string>(secondID); }, 10s))
      << contents(registryOf(app.user())) << app.log();
  EXPECT_EQ(registryJson(app.user())["profiles"].size(), 2u);
  EXPECT_TRUE(fs::is_directory(app.user().path(std::string("data/Marrowfinch/Accounts/") + secondID)));
  EXPECT_TRUE(waitFor([&] { return loadsEnded(app.logFile()) > loads; }, 30s)) << app.log();
  EXPECT_EQ(windowsNamed("Marrowfinch").size(), 1u);
  app.endCleanly();
}

TEST_F(AppProcessTest, TheMoreMenusAccountItemPopsTheAccountMenuUpAtThePointer) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1500ms);
  // The header's last button, "…", opens the More menu. Without a desktop
  // setting GTK puts the window's buttons at the right: "…" ends 88 before the edge.
  const Geometry window = geometryOf(id);
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(window.width - 104), "53", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return !otherWindow(app.pid(), id).empty(); }, 10s)) << "no More menu";
  std::this_thread::sleep_for(300ms);
  // Its first item is selected; "导航" is the third enabled one after it, and
  // "账号…" the third enabled item of that submenu.
  keys({"Down", "Down", "Down", "Right", "Down", "Down", "Down"}, menuStep);
  // The pointer goes where the pop-up should appear, outside the More menu.
  const int px = 400;
  const int py = 400;
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(px), std::to_string(py)});
  std::this_thread::sleep_for(200ms);
  const std::string more = otherWindow(app.pid(), id);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  std::string popup;
  ASSERT_TRUE(waitFor(
      [&] {
        popup = otherWindow(app.pid(), id);
        return !popup.empty() && popup != more;
      },
      10s))
      << app.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-account-popup.png"), 5.0);
  const Geometry at = geometryOf(popup);
  const int x = window.x + px;
  const int y = window.y + py;
  EXPECT_LE(at.x, x);
  EXPECT_GE(at.x + at.width, x);
  EXPECT_NEAR(at.y, y, 24) << "the menu opens at the pointer";
  // Its items act: "添加账号…" asks for a name, and cancelling adds nothing.
  keys({"Up", "Up", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) << app.log();
  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed("添加账号").front()});
  keys({"Escape"}, menuStep);
  EXPECT_TRUE(waitFor([&] { return windowsNamed("添加账号").empty(); }, 5s));
  EXPECT_FALSE(fs::exists(registryOf(app.user())));
  app.endCleanly();
}

// --- What the interface process loads ---

// Whether the process maps a file whose path holds `part`.
bool mapsFile(pid_t pid, const std::string& part) {
  return contents("/proc/" + std::to_string(pid) + "/maps").find(part) != std::string::npos;
}

// Its symbols and the window buttons' are PNGs the build rendered, so no SVG
// renderer is ever loaded: not for the first frame, the menus, the More menu
// with a submenu, nor the window buttons GTK makes anew when the window is
// maximized and restored.
TEST_F(AppProcessTest, TheInterfaceNeverLoadsAnSvgRenderer) {
  AppProcess app;
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string id = app.window();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(mapsFile(app.pid(), "librsvg")) << "at the home page";

  menuKeys({"F10", "Right", "Right", "Right", "Right", "Right", "Right", "Escape", "Escape"});
  EXPECT_FALSE(mapsFile(app.pid(), "librsvg")) << "after the menu bar's menus";

  const Geometry window = geometryOf(id);
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(window.width - 104), "53", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return !otherWindow(app.pid(), id).empty(); }, 10s)) << "no More menu";
  menuKeys({"Down", "Down", "Down", "Right", "Escape", "Escape"});
  EXPECT_TRUE(waitFor([&] { return otherWindow(app.pid(), id).empty(); }, 5s));
  EXPECT_FALSE(mapsFile(app.pid(), "librsvg")) << "after the More menu";

  // A double click on the header between the home button and the keyword
  // maximizes the window, another restores it.
  for (int times = 0; times < 2; ++times) {
    const Geometry before = geometryOf(id);
    run({"/usr/bin/xdotool", "mousemove", "--window", id, "400", "53", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(waitFor([&] { return geometryOf(id).width != before.width; }, 10s)) << "double click " << times;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_FALSE(mapsFile(app.pid(), "librsvg")) << "after maximizing and restoring";
  app.endCleanly();
}

// --- Leftovers of an interrupted run ---

TEST_F(AppProcessTest, StartUpRemovesWhatAnInterruptedRunLeftAndNoUsersFile) {
  AppProcess app;
  writeRegistry(app.user(), {{originalID, "原有账号"}, {secondID, "工作"}});
  const std::string data = "data/Marrowfinch/";
  const std::string second = data + "Accounts/" + secondID + "/";
  const std::string transfers = "cache/Marrowfinch/marrowfinch-media-downloads/";
  for (const char* folder : {"cache/Marrowfinch", "cache/Marrowfinch/marrowfinch-media-downloads"}) {
    fs::create_directories(app.user().path(folder));
    fs::permissions(app.user().path(folder), fs::perms::owner_all, fs::perm_options::replace);
  }
  const std::string transfer = "0B7C2E4A-9D1F-4E3B-8A6C-5F2D1E0C9B8A.download";
  const std::vector<std::string> leftovers = {
      data + ".account-profiles.json.tmp-k3j4h5g6f7",  data + ".settings.json.tmp-a1b2c3d4e5",
      second + ".settings.json.tmp-q9w8e7r6t5",        "config/Marrowfinch/.user-defaults.json.tmp-z0y9x8w7v6",
      transfers + transfer,
  };
  const std::vector<std::string> usersFiles = {
      data + ".notes.txt.tmp-a1b2c3d4e5",
      data + "account-profiles.json.tmp-a1b2c3d4e5",
      data + ".account-profiles.json.tmp-A1B2C3D4E5",
      data + ".account-profiles.json.tmp-a1b2c3d4e5.bak",
      data + transfer,
      second + ".account-profiles.json.tmp-k3j4h5g6f7",
      "home/Downloads/" + transfer,
      "home/.user-defaults.json.tmp-z0y9x8w7v6",
      transfers + "草稿.download",
  };
  for (const auto& file : leftovers) app.user().dir().writeFile(file, "partial");
  for (const auto& file : usersFiles) app.user().dir().writeFile(file, "the user's own");

  ASSERT_TRUE(app.showHome()) << app.log();
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(app.user().path(file))) << file;
  for (const auto& file : usersFiles) EXPECT_EQ(contents(app.user().path(file)), "the user's own") << file;
  EXPECT_NE(contents(registryOf(app.user())).find("工作"), std::string::npos);
  app.endCleanly();
}

TEST_F(AppProcessTest, ADefaultBrowserThatCannotStartIsLogged) {
  AppProcess app;
  // The user's own handler of https links, whose working folder is missing:
  // GIO finds it and then fails to start it.
  app.user().dir().writeFile("data/applications/mrf-test-browser.desktop",
                             "[Desktop Entry]\nType=Application\nName=Browser\nNoDisplay=true\nExec=/bin/true %u\n"
                             "Path=" + app.user().path("missing").string() + "\nMimeType=x-scheme-handler/https;\n");
  app.user().dir().writeFile("config/mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/https=mrf-test-browser.desktop\n");
  ASSERT_TRUE(app.showHome()) << app.log();
  pause(1000ms);
  // F10 opens the menu bar; the third menu is "浏览", its last item "在默认浏览器打开".
  keys({"F10", "Right", "Right", "Up", "Return"}, menuStep);
  EXPECT_TRUE(waitFor([&] { return app.log().find("default handler not started: ") != std::string::npos; }, 10s))
      << app.log();
  app.endCleanly();
}

}  // namespace
}  // namespace mrf
