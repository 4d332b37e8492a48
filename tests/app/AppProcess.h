#pragma once
// The application as a real process: started from a bundle the build made,
// with a throwaway HOME and XDG folders, on an X server of the suite's own
// with openbox as window manager, so windows can be closed, typed into and
// photographed as a user would.
#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mrf::apptest {

namespace fs = std::filesystem;

fs::path buildDir();
// The bundle the build made.
fs::path bundle();
// The log line of the local home page's load.
extern const std::string home;
// Main-view loads the log shows ended, in a page or in the failure bar (a
// cancelled load is neither).
std::size_t loadsEnded(const fs::path& log);
// Whether the main view's load of `url` ended so.
bool loadEnded(const fs::path& log, const std::string& url);

// The suite's X display (":N"), empty before startDisplay().
std::string& display();
// Starts Xvfb (1600x1000) and openbox for the suite; false when Xvfb fails.
bool startDisplay();
void stopDisplay();

// Starts a session bus of the suite's own and points DBUS_SESSION_BUS_ADDRESS
// at it, so the application's single-instance name never meets an instance
// that a suite running beside this one started; false when it fails.
bool startSessionBus();
void stopSessionBus();

// Starts `argv` with this process's environment plus `overrides` (and the
// suite's DISPLAY), standard output and error appended to `output`.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
            const fs::path& output = {}, int displayPipe = -1);
// Exit status, or -1 when still running after `timeout` (then killed). The
// default main context keeps running meanwhile, as in waitFor().
int waitExit(pid_t pid, std::chrono::milliseconds timeout);
// SIGTERM ends the application through its shut-down sequence: it must exit
// with 0 and log no critical.
void endCleanly(pid_t app, const fs::path& log);
// Output of a short command that must succeed; empty otherwise.
std::string run(const std::vector<std::string>& argv);
// Presses keys with xdotool, one after the other.
void keys(const std::vector<std::string>& names, std::chrono::milliseconds between = std::chrono::milliseconds(0));
// Walks the menu bar with keys, each given time for its menu to open first
// (longer in an instrumented build, like waitFor's time-outs): a key that
// outruns the menu goes astray.
void menuKeys(const std::vector<std::string>& names);

// Until `done` or `timeout`; the default GLib main context keeps running, so
// fixture servers of the test process answer meanwhile.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the default main context for `time`.
void pause(std::chrono::milliseconds time);
std::string contents(const fs::path& file);
// What follows `prefix` to the end of the line, at its last place in the log; "" when absent.
std::string lastLogged(const fs::path& log, const std::string& prefix);
std::size_t count(const std::string& text, const std::string& part);

// The live web processes the application `app` started.
std::set<pid_t> webProcessesOf(pid_t app);

// Visible X windows titled exactly `title`.
std::vector<std::string> windowsNamed(const std::string& title);
// The visible X windows of one process (its main window, dialogs, pop-ups).
std::vector<std::string> windowsOf(pid_t pid);
// Position and size of an X window, from xdotool.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry geometryOf(const std::string& id);
// Width and height of an X window.
std::pair<int, int> windowSize(const std::string& id);
// The visible frame of an X window on the screen: the window with the window
// manager's decorations (_NET_FRAME_EXTENTS) around it.
Geometry frameOf(const std::string& id);
// The whole screen: 8-bit RGB rows, top first.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool empty() const { return rgb.empty(); }
  const unsigned char* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};
// The whole screen, also written to `file` as a PNG unless it is empty; empty on failure.
Image capture(const fs::path& file = {});
// The part of the screen within `region` (a window's frameOf()), written to `file` as a PNG.
Image capture(const fs::path& file, const Geometry& region);
// The whole screen as a PNG; the mean luminance, -1 on failure.
double screenshot(const fs::path& file);
// Relative path → contents ("<dir>" for folders) of a tree.
std::map<std::string, std::string> snapshot(const fs::path& root);

// One throwaway user: HOME and the XDG folders in a temporary folder.
class User {
 public:
  User();
  std::map<std::string, std::string> env() const;
  fs::path path(const fs::path& relative) const { return dir_ / relative; }
  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_{"mrf-app-user-"};
};

// Starts the application at `executable` and waits for the local home page
// in its one window, which is then activated; the window's id, empty on failure.
std::string showHome(const User& user, const fs::path& log, pid_t& app,
                     const fs::path& executable = bundle() / "Contents/MacOS/Marrowfinch");
// The same, started on the service page at `url` and waiting for that page's load.
std::string showPage(const User& user, const fs::path& log, pid_t& app, const std::string& url);

// One start of the application in a test: its user (a throwaway one of its
// own, or the one of an earlier start), its log in the user's folder, its
// process and its main window. A process still running when the object goes
// (after a failed assertion) is killed, so it never outlives its test.
class AppProcess {
 public:
  explicit AppProcess(const std::string& logName = "app.log");
  // Another start for the same user as `earlier` (its files, its settings).
  AppProcess(const AppProcess& earlier, const std::string& logName);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // showHome() / showPage() for this start; false on failure (see log()).
  bool showHome(const fs::path& executable = bundle() / "Contents/MacOS/Marrowfinch");
  bool showPage(const std::string& url);
  // Starts on the service page at `url` and returns as soon as the main
  // window shows, neither waiting for the page nor activating the window;
  // false when it never shows.
  bool launch(const std::string& url);
  // Starts on the local home page with `environment` over the user's, on a
  // display of the caller's own (a Wayland compositor), waiting for nothing;
  // false when it could not be started.
  bool start(const std::map<std::string, std::string>& environment);
  // Exit status once it has ended, -1 when still running after `timeout`
  // (then killed), as waitExit().
  int waitExit(std::chrono::milliseconds timeout);
  // endCleanly() for this start.
  void endCleanly();

  const User& user() const { return *user_; }
  const fs::path& logFile() const { return log_; }
  // The log so far.
  std::string log() const { return contents(log_); }
  pid_t pid() const { return pid_; }
  // The main window's X id; empty before it was shown.
  const std::string& window() const { return window_; }

 private:
  std::shared_ptr<User> user_;
  fs::path log_;
  pid_t pid_ = -1;
  std::string window_;
};

}  // namespace mrf::apptest
