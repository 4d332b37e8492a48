// The application as a real process: started from the bundle the build made,
// with a throwaway HOME and XDG folders, on the test's session bus and
// on an X server of its own with openbox as window manager so windows
// can be closed as a user does.
#include "platform/Json.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path buildDir() {
  const char* dir = std::getenv("MRF_BINARY_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}
fs::path bundle() { return buildDir() / "Marrowfinch.app"; }
// The log line of the local home page's load.
const std::string home = "Marrowfinch page loaded: marrowfinch://app/home.html";

// The X display of this suite: a server of its own, so its window manager and
// screenshots never meet the windows of suites running beside it.
std::string& display() {
  static std::string name;
  return name;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
            const fs::path& output = {}, int displayPipe = -1) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  if (!display().empty()) env["DISPLAY"] = display();
  for (const auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (displayPipe >= 0) posix_spawn_file_actions_adddup2(&actions, displayPipe, 3);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exit status, or -1 when still running after `timeout` (then killed).
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string run(const std::vector<std::string>& argv) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  pid_t pid = spawn(argv, {}, out);
  if (pid < 0 || waitExit(pid, 10s) != 0) return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// X windows titled exactly `title`.
std::vector<std::string> windowsNamed(const std::string& title) {
  std::string found = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < found.size()) {
    std::size_t end = found.find('\n', start);
    if (end == std::string::npos) end = found.size();
    if (end > start) ids.push_back(found.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// The whole screen as a PNG; returns the mean luminance (-1 on failure).
double screenshot(const fs::path& file) {
  Display* display = XOpenDisplay(mrf::display().c_str());
  if (!display) return -1;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  double sum = 0;
  if (image) {
    fs::create_directories(file.parent_path());
    FILE* f = std::fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (f && png && info && !setjmp(png_jmpbuf(png))) {
      png_init_io(png, f);
      png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      std::vector<png_byte> row(static_cast<std::size_t>(image->width) * 3);
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          unsigned long p = XGetPixel(image, x, y);
          png_byte r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
          row[x * 3] = r;
          row[x * 3 + 1] = g;
          row[x * 3 + 2] = b;
          sum += 0.2126 * r + 0.7152 * g + 0.0722 * b;
        }
        png_write_row(png, row.data());
      }
      png_write_end(png, nullptr);
    }
    if (png) png_destroy_write_struct(&png, &info);
    if (f) std::fclose(f);
    sum /= static_cast<double>(image->width) * image->height;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return image ? sum : -1;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? test::readFile(entry.path()) : "<dir>";
  return files;
}

// One throwaway user: HOME and the XDG folders in a temporary folder.
class User {
 public:
  User() {
    for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(dir_ / sub);
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"G_MESSAGES_DEBUG", "Marrowfinch"}};
  }
  fs::path path(const fs::path& relative) const { return dir_ / relative; }
  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_{"mrf-app-user-"};
};

class AppProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {},
                    "/dev/null", fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display() = ":" + number;
    windowManager_ = spawn({"/usr/bin/openbox"}, {}, "/dev/null");
    std::this_thread::sleep_for(500ms);
  }
  static void TearDownTestSuite() {
    for (pid_t pid : {windowManager_, server_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitExit(pid, 5s);
      }
    }
  }

  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
  }
  static std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Starts the application and waits for the local home page in its one
  // window, which is then activated; the window's id, empty on failure.
  static std::string showHome(const User& user, const fs::path& log, pid_t& app) {
    app = spawn({(bundle() / "Contents/MacOS/Marrowfinch").string()}, user.env(), log);
    if (app < 0 || !waitFor([&] { return contents(log).find(home) != std::string::npos; }, 60s) ||
        !waitFor([&] { return windowsNamed("Marrowfinch").size() == 1; }, 10s))
      return "";
    const std::string id = windowsNamed("Marrowfinch").front();
    run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    return id;
  }

  static pid_t windowManager_;
  static pid_t server_;
};
pid_t AppProcessTest::windowManager_ = -1;
pid_t AppProcessTest::server_ = -1;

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

// Width and height of an X window, from xdotool.
std::pair<int, int> windowSize(const std::string& id) {
  const std::string text = run({"/usr/bin/xdotool", "getwindowgeometry", id});
  const auto at = text.find("Geometry: ");
  if (at == std::string::npos) return {0, 0};
  int width = 0;
  int height = 0;
  std::sscanf(text.c_str() + at, "Geometry: %dx%d", &width, &height);
  return {width, height};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(AppProcessTest, MenuShortcutsSwitchModesReloadHomeAndIgnoreModesInFullScreen) {
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
  std::this_thread::sleep_for(1500ms);
  const auto standard = windowSize(id);
  EXPECT_GE(standard.first, 760);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-standard-window.png"), 5.0);

  // Ctrl+R on the local home page goes home instead of reloading: already
  // there, so the page is not loaded again.
  const std::size_t loads = count(contents(log), home);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+r"});
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(count(contents(log), home), loads) << contents(log);

  // Ctrl+Shift+M: the small window, 480 wide, saved after the debounce.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+shift+m"});
  ASSERT_TRUE(waitFor([&] { return windowSize(id).first < 700; }, 10s)) << windowSize(id).first;
  EXPECT_NEAR(windowSize(id).first, 480, 60);
  std::this_thread::sleep_for(1000ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-small-window.png"), 5.0);
  const fs::path defaults = user.path("config/Marrowfinch/user-defaults.json");
  EXPECT_TRUE(waitFor([&] { return contents(defaults).find("\"mode\":\"small\"") != std::string::npos; }, 5s))
      << contents(defaults);

  // In full screen the mode items are disabled: the shortcut changes nothing.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "F11"});
  std::this_thread::sleep_for(1500ms);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+shift+m"});
  std::this_thread::sleep_for(1000ms);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "F11"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(windowSize(id).first, 700);

  kill(app, SIGTERM);
  EXPECT_EQ(waitExit(app, 20s), 0) << contents(log);
  EXPECT_NE(contents(defaults).find("\"mode\":\"small\""), std::string::npos) << contents(defaults);
  EXPECT_EQ(contents(log).find("CRITICAL"), std::string::npos) << contents(log);
}

TEST_F(AppProcessTest, AddingAnAccountFromTheMenuSwitchesStoresTheRegistryAndDropsTheSettingsWindow) {
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
  std::this_thread::sleep_for(1000ms);
  // The settings window is open before the switch.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+comma"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").size() == 1; }, 20s)) << contents(log);
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  std::this_thread::sleep_for(500ms);
  const std::size_t loads = count(contents(log), home);
  // F10 opens the menu bar; the fourth menu is "账号", its next-to-last item "添加账号…".
  for (const char* key : {"F10", "Right", "Right", "Right", "Up", "Up", "Return"}) {
    run({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) << contents(log);
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-account-prompt.png"), 5.0);
  // "继续" is the default: the offered name "账号 2" is taken and the switch runs.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  const fs::path registry = user.path("data/Marrowfinch/account-profiles.json");
  ASSERT_TRUE(waitFor([&] { return contents(registry).find("账号 2") != std::string::npos; }, 10s)) << contents(log);
  // The new account's workspace opens its home page.
  EXPECT_TRUE(waitFor([&] { return count(contents(log), "Marrowfinch page loaded:") > loads; }, 30s)) << contents(log);
  EXPECT_TRUE(windowsNamed("添加账号").empty());
  // The switch destroyed the settings window; the next request builds a new one.
  EXPECT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").empty(); }, 5s));
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+comma"});
  EXPECT_TRUE(waitFor([&] { return windowsNamed("Marrowfinch设置").size() == 1; }, 20s)) << contents(log);
  kill(app, SIGTERM);
  EXPECT_EQ(waitExit(app, 20s), 0) << contents(log);
  EXPECT_EQ(contents(log).find("CRITICAL"), std::string::npos) << contents(log);
}

TEST_F(AppProcessTest, StartedWithALinkRunsStartUpAndLaterLinksReachTheRunningInstance) {
  User user;
  const fs::path log = user.path("app.log");
  const std::string executable = (bundle() / "Contents/MacOS/Marrowfinch").string();
  // Started by the desktop for a link: start-up runs on "open", not "activate".
  pid_t app = spawn({executable, "https://www.xiaohongshu.com/explore/0123456789abcdef01234567"}, user.env(), log);
  // The main view goes to the note (offline it ends in the failure bar, still at that URL).
  const auto loaded = [&](const std::string& url) {
    return waitFor([&] { return contents(log).find("Marrowfinch page loaded: " + url + "\n") != std::string::npos; }, 60s);
  };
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

// The visible X windows of one process (its main window, dialogs, pop-ups).
std::vector<std::string> windowsOf(pid_t pid) {
  const std::string found = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < found.size()) {
    std::size_t end = found.find('\n', start);
    if (end == std::string::npos) end = found.size();
    if (end > start) ids.push_back(found.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// The one visible window of `pid` besides `main`, or empty.
std::string otherWindow(pid_t pid, const std::string& main) {
  std::vector<std::string> ids = windowsOf(pid);
  std::erase(ids, main);
  return ids.size() == 1 ? ids.front() : std::string();
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry geometryOf(const std::string& id) {
  const std::string text = run({"/usr/bin/xdotool", "getwindowgeometry", id});
  Geometry g;
  if (auto at = text.find("Position: "); at != std::string::npos) std::sscanf(text.c_str() + at, "Position: %d,%d", &g.x, &g.y);
  if (auto at = text.find("Geometry: "); at != std::string::npos)
    std::sscanf(text.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

// Presses keys with xdotool, one after the other.
void keys(const std::vector<std::string>& names, std::chrono::milliseconds between = std::chrono::milliseconds(0)) {
  for (const auto& name : names) {
    run({"/usr/bin/xdotool", "key", "--clearmodifiers", name});
    if (between.count()) std::this_thread::sleep_for(between);
  }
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

// SIGTERM ends the application through its shut-down sequence, without criticals.
void endCleanly(pid_t app, const fs::path& log) {
  kill(app, SIGTERM);
  const int status = waitExit(app, 20s);
  const std::string text = test::readFile(log);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
}

// The registry as stored, or null when it is missing or unreadable.
Json registryJson(const User& user) {
  std::ifstream in(registryOf(user));
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const auto parsed = json::tryParse(text);
  return parsed && parsed->is_object() ? *parsed : Json();
}

TEST_F(AppProcessTest, UnsentSearchTextAsksBeforeAnAddedAccountSwitchesAndStayingChangesNothing) {
  User user;
  writeRegistry(user, {{originalID, "原有账号"}});
  const std::string before = contents(registryOf(user));
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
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
    waitFor([&] { return windowsNamed("添加账号").empty() && !(dialog = otherWindow(app, id)).empty(); }, 10s);
    if (!dialog.empty()) run({"/usr/bin/xdotool", "windowactivate", "--sync", dialog});
    return dialog;
  };

  const std::size_t loads = count(contents(log), "Marrowfinch page loaded:");
  std::string dialog = addAndConfirm();
  ASSERT_FALSE(dialog.empty()) << contents(log);
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-unsent-content-confirmation.png"), 5.0);
  // "留在这里" is the default: Return stays, and the added account is not kept.
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(waitFor([&] { return windowsOf(app) == std::vector<std::string>{id}; }, 10s));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(contents(registryOf(user)), before);
  EXPECT_EQ(count(contents(log), "Marrowfinch page loaded:"), loads) << contents(log);

  // Again, and "切换账号" (the second button) switches.
  dialog = addAndConfirm();
  ASSERT_FALSE(dialog.empty()) << contents(log);
  keys({"Tab", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return contents(registryOf(user)) != before; }, 10s)) << contents(log);
  const Json registry = registryJson(user);
  ASSERT_TRUE(registry.is_object()) << contents(registryOf(user));
  ASSERT_EQ(registry["profiles"].size(), 2u) << registry.dump();
  EXPECT_EQ(registry["profiles"][1]["name"], "账号 2");
  EXPECT_EQ(registry["activeID"], registry["profiles"][1]["id"]);
  EXPECT_TRUE(waitFor([&] { return count(contents(log), "Marrowfinch page loaded:") > loads; }, 30s)) << contents(log);
  endCleanly(app, log);
}

TEST_F(AppProcessTest, RenamingThroughTheMenuStoresTheNameAsTyped) {
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
  std::this_thread::sleep_for(1000ms);
  openAccountMenu();
  keys({"Up", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return windowsNamed("重命名当前账号").size() == 1; }, 10s)) << contents(log);
  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed("重命名当前账号").front()});
  // An underscore and markup-like text, kept exactly.
  const std::string name = "a_<b>x</b>";
  keys({"ctrl+a"}, menuStep);
  run({"/usr/bin/xdotool", "type", "--delay", "30", name});
  std::this_thread::sleep_for(300ms);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(waitFor([&] { return registryJson(user).is_object(); }, 10s)) << contents(log);
  const Json registry = registryJson(user);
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
  endCleanly(app, log);
}

TEST_F(AppProcessTest, SelectingTheOtherAccountActivatesItAndBuildsItsWorkspace) {
  User user;
  writeRegistry(user, {{originalID, "原有账号"}, {secondID, "工作"}});
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(fs::exists(user.path(std::string("data/Marrowfinch/Accounts/") + secondID)));
  const std::size_t loads = count(contents(log), "Marrowfinch page loaded:");
  // Items: "登录或查看当前账号", "原有账号（当前）", "工作", "添加账号…", "重命名当前账号…".
  openAccountMenu();
  keys({"Up", "Up", "Up", "Return"}, menuStep);
  ASSERT_TRUE(waitFor([&] { return json::stringAt(registryJson(user), "activeID") == std::optional<std::string>(secondID); }, 10s))
      << contents(registryOf(user)) << contents(log);
  EXPECT_EQ(registryJson(user)["profiles"].size(), 2u);
  EXPECT_TRUE(fs::is_directory(user.path(std::string("data/Marrowfinch/Accounts/") + secondID)));
  EXPECT_TRUE(waitFor([&] { return count(contents(log), "Marrowfinch page loaded:") > loads; }, 30s)) << contents(log);
  EXPECT_EQ(windowsNamed("Marrowfinch").size(), 1u);
  endCleanly(app, log);
}

TEST_F(AppProcessTest, TheMoreMenusAccountItemPopsTheAccountMenuUpAtThePointer) {
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showHome(user, log, app);
  ASSERT_FALSE(id.empty()) << contents(log);
  std::this_thread::sleep_for(1500ms);
  // The header's last button, "…", opens the More menu.
  const Geometry window = geometryOf(id);
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(window.width - 32), "53", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return !otherWindow(app, id).empty(); }, 10s)) << "no More menu";
  std::this_thread::sleep_for(300ms);
  // Its first item is selected; "导航" is the third enabled one after it, and
  // "账号…" the third enabled item of that submenu.
  keys({"Down", "Down", "Down", "Right", "Down", "Down", "Down"}, menuStep);
  // The pointer goes where the pop-up should appear, outside the More menu.
  const int px = 400;
  const int py = 400;
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(px), std::to_string(py)});
  std::this_thread::sleep_for(200ms);
  const std::string more = otherWindow(app, id);
  run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
  std::string popup;
  ASSERT_TRUE(waitFor(
      [&] {
        popup = otherWindow(app, id);
        return !popup.empty() && popup != more;
      },
      10s))
      << contents(log);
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
  ASSERT_TRUE(waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) << contents(log);
  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed("添加账号").front()});
  keys({"Escape"}, menuStep);
  EXPECT_TRUE(waitFor([&] { return windowsNamed("添加账号").empty(); }, 5s));
  EXPECT_FALSE(fs::exists(registryOf(user)));
  endCleanly(app, log);
}

}  // namespace
}  // namespace mrf
