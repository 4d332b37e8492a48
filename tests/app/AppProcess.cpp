/*
 * Test helpers that run the application and its helper servers (Xvfb, openbox, dbus-daemon) as
 * child processes through posix_spawn, and watch them through their logs, xdotool output and X
 * screen captures. Every wait (waitExit, waitFor, pause) keeps draining the default GLib main
 * context, so servers inside the test process keep answering. The file-scope pids and the name
 * returned by display() are shared state: startDisplay() must run before any window work, since
 * spawn() adds DISPLAY only once that name is set. Each AppProcess owns one child and shares its
 * User through a shared_ptr with later starts; its destructor kills a child still running.
 */
#include "tests/app/AppProcess.h"
#include "tests/support/ProcessTable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

// The current environment, copied by spawn() before overrides are laid over it.
extern char** environ;

// A sanitized build runs several times slower (as in MainLoop.cpp).
#ifndef MRF_TEST_WAIT_SCALE
#define MRF_TEST_WAIT_SCALE 1
#endif

namespace mrf::apptest {

using namespace std::chrono_literals;

namespace {
// Each pid is -1 while its process is not running; the stop functions set it back to -1.
pid_t server = -1;
pid_t windowManager = -1;
pid_t bus = -1;
}  // namespace

const std::string home = "Marrowfinch page loaded: marrowfinch://app/home.html";

namespace {
constexpr std::string_view loadedLine = "Marrowfinch page loaded: ";
constexpr std::string_view failedLine = "Marrowfinch page failed: ";

// Each "page failed" line but those of cancelled loads ("none"), from its URL on.
std::vector<std::string> failedLoads(const std::string& text) {
  std::vector<std::string> urls;
  // Each search resumes one character past the last match, so every "page failed" line is visited
  // once.
  for (auto at = text.find(failedLine); at != std::string::npos; at = text.find(failedLine, at + 1)) {
    // Without a trailing newline find() returns npos, and the huge length makes substr take the
    // rest of the text.
    const std::string line = text.substr(at + failedLine.size(), text.find('\n', at) - at - failedLine.size());
    const auto space = line.find(' ');
    if (space != std::string::npos && line.substr(0, space) != "none") urls.push_back(line.substr(space + 1));
  }
  return urls;
}
}  // namespace

std::size_t loadsEnded(const fs::path& log) {
  const std::string text = contents(log);
  return count(text, std::string(loadedLine)) + failedLoads(text).size();
}

bool loadEnded(const fs::path& log, const std::string& url) {
  const std::string text = contents(log);
  // The URL must be followed by a newline, so a URL that is only a prefix of a longer logged one
  // does not match.
  if (text.find(std::string(loadedLine) + url + "\n") != std::string::npos) return true;
  const auto failed = failedLoads(text);
  return std::find(failed.begin(), failed.end(), url) != failed.end();
}

fs::path buildDir() {
  const char* dir = std::getenv("MRF_BINARY_DIR");
  // Without MRF_BINARY_DIR the working directory is taken as the build directory.
  return dir ? fs::path(dir) : fs::current_path();
}
fs::path bundle() { return buildDir() / "Marrowfinch.app"; }

// A server of the suite's own, so its window manager and screenshots never
// meet the windows of suites running beside it.
std::string& display() {
  // Empty until startDisplay() stores ":N".
  static std::string name;
  return name;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
            const fs::path& output, int displayPipe) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Entries without '=' are dropped; a repeated name keeps its last value.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // DISPLAY is set before the overrides are applied, so a caller's override still wins.
  if (!display().empty()) env["DISPLAY"] = display();
  for (const auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The char pointers point into envText and argText, which must stay unchanged until posix_spawn
  // has returned.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child finds the pipe on descriptor 3, where Xvfb's -displayfd and dbus-daemon's
  // --print-address write.
  if (displayPipe >= 0) posix_spawn_file_actions_adddup2(&actions, displayPipe, 3);
  if (!output.empty()) {
    // Output and error are opened separately with O_APPEND, so writes through either land at the
    // file's end instead of overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a full path; any failure returns -1.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout * MRF_TEST_WAIT_SCALE;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal reports 128 plus the signal number, so SIGTERM (15) gives 143.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pause(50ms);
  }
  // Past the deadline the child is killed and reaped, so no zombie is left behind.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string run(const std::vector<std::string>& argv) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  pid_t pid = spawn(argv, {}, out);
  // A failed start, a non-zero exit or a run longer than 10 seconds all give "".
  if (pid < 0 || waitExit(pid, 10s) != 0) return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {
// The window ids xdotool printed, one a line.
std::vector<std::string> windowIds(const std::string& found) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < found.size()) {
    std::size_t end = found.find('\n', start);
    if (end == std::string::npos) end = found.size();
    // Empty lines are skipped, so a trailing newline adds no empty id.
    if (end > start) ids.push_back(found.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}
}  // namespace

std::vector<std::string> windowsNamed(const std::string& title) {
  // The anchors make xdotool's regular expression match the whole title rather than a part of it.
  return windowIds(run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
}

std::vector<std::string> windowsOf(pid_t pid) {
  return windowIds(run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
}

namespace {
void writePng(const Image& shot, FILE* f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // On a libpng error, control longjmps back here with a non-zero result, and the remaining writes
  // are skipped.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows go out top first; png_write_row takes a non-const pointer, hence the cast.
    for (int y = 0; y < shot.height; ++y) png_write_row(png, const_cast<png_bytep>(shot.at(0, y)));
    png_write_end(png, nullptr);
  }
  if (png) png_destroy_write_struct(&png, &info);
}
}  // namespace

Image capture(const fs::path& file) {
  Image shot;
  // With an empty name (before startDisplay), XOpenDisplay falls back to the DISPLAY variable.
  Display* display = XOpenDisplay(apptest::display().c_str());
  if (!display) return shot;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image) {
    shot.width = image->width;
    shot.height = image->height;
    shot.rgb.resize(static_cast<std::size_t>(image->width) * image->height * 3);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        unsigned char* out = shot.rgb.data() + (static_cast<std::size_t>(y) * image->width + x) * 3;
        // The masks take red, green and blue from bits 16–23, 8–15 and 0–7, the layout of the
        // 24-bit screen startDisplay() asks Xvfb for.
        out[0] = (p >> 16) & 0xff;
        out[1] = (p >> 8) & 0xff;
        out[2] = p & 0xff;
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  // No PNG is written when the capture failed or no file was given.
  if (shot.empty() || file.empty()) return shot;

  fs::create_directories(file.parent_path());
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    writePng(shot, f);
    std::fclose(f);
  }
  return shot;
}

Image capture(const fs::path& file, const Geometry& region) {
  // The whole screen is captured without a file and then cropped.
  const Image screen = capture();
  Image part;
  // The region is clipped to the screen. For example x=-20, width=100 on a 1600-wide screen gives
  // left 0 and width 80.
  const int left = std::clamp(region.x, 0, screen.width), top = std::clamp(region.y, 0, screen.height);
  part.width = std::clamp(region.x + region.width, 0, screen.width) - left;
  part.height = std::clamp(region.y + region.height, 0, screen.height) - top;
  // A region wholly off the screen returns an empty image and writes no file.
  if (part.width <= 0 || part.height <= 0) return {};
  for (int y = top; y < top + part.height; ++y)
    part.rgb.insert(part.rgb.end(), screen.at(left, y), screen.at(left, y) + part.width * 3);
  fs::create_directories(file.parent_path());
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    writePng(part, f);
    std::fclose(f);
  }
  return part;
}

double screenshot(const fs::path& file) {
  const Image shot = capture(file);
  if (shot.empty()) return -1;
  double sum = 0;
  for (std::size_t i = 0; i < shot.rgb.size(); i += 3)
    sum += 0.2126 * shot.rgb[i] + 0.7152 * shot.rgb[i + 1] + 0.0722 * shot.rgb[i + 2];
  return sum / (static_cast<double>(shot.width) * shot.height);
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? test::readFile(entry.path()) : "<dir>";
  return files;
}

Geometry geometryOf(const std::string& id) {
  const std::string text = run({"/usr/bin/xdotool", "getwindowgeometry", id});
  Geometry g;
  // Fields missing from xdotool's output stay 0.
  if (auto at = text.find("Position: "); at != std::string::npos) std::sscanf(text.c_str() + at, "Position: %d,%d", &g.x, &g.y);
  if (auto at = text.find("Geometry: "); at != std::string::npos)
    std::sscanf(text.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

std::pair<int, int> windowSize(const std::string& id) {
  const Geometry g = geometryOf(id);
  return {g.width, g.height};
}

Geometry frameOf(const std::string& id) {
  Display* display = XOpenDisplay(apptest::display().c_str());
  if (!display) return {};
  // xdotool prints window ids in decimal.
  const Window window = std::strtoul(id.c_str(), nullptr, 10);
  Geometry g;
  XWindowAttributes attributes{};
  int x = 0;
  int y = 0;
  Window child = 0;
  // If either call fails, the all-zero geometry is returned.
  if (XGetWindowAttributes(display, window, &attributes) &&
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data) {
      // Xlib returns format-32 properties as an array of long. Without the property the extents
      // stay zero and the frame is the window itself.
      if (format == 32 && items == 4) std::copy_n(reinterpret_cast<const long*>(data), 4, extents);
      XFree(data);
    }
    // For example a window at 100,130, sized 800x600, with extents 1,1,29,1 gives a frame at
    // 99,101 sized 802x630.
    g = Geometry{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
                 attributes.width + static_cast<int>(extents[0] + extents[1]),
                 attributes.height + static_cast<int>(extents[2] + extents[3])};
  }
  XCloseDisplay(display);
  return g;
}

std::string lastLogged(const fs::path& log, const std::string& prefix) {
  const std::string text = contents(log);
  // The last occurrence, so a value logged several times yields its latest one.
  const auto at = text.rfind(prefix);
  if (at == std::string::npos) return "";
  const auto start = at + prefix.size();
  // With no newline after the value, npos makes substr take the rest of the log.
  return text.substr(start, text.find('\n', start) - start);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Matches are counted without overlap: count("aaaa", "aa") is 2.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

namespace {
// Starts `argv` with descriptor 3 the writing end of a pipe; the first line
// it writes there, empty when it writes none.
std::string firstLineOf(const std::vector<std::string>& argv, pid_t& pid) {
  int fds[2];
  // When pipe() fails, "" is returned and pid is left unchanged.
  if (pipe(fds) != 0) return "";
  pid = spawn(argv, {}, "/dev/null", fds[1]);
  // The parent's write end must be closed, or read() would never see end of file if the child
  // exits without writing.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  return line;
}
}  // namespace

// A display number of this process's own. Suites in their own network
// namespaces each find every number free (the X socket is abstract there), so
// Xvfb would give several of them the same one; yet they share /tmp and the
// runtime folder, where Xvfb compiles its keymap to a file named by the
// number ("Failed to activate virtual core keyboard" when two do at once) and
// the accessibility bus has its socket. A lock held for the process's life
// keeps a number to one suite.
std::string takeDisplayNumber() {
  static std::string taken;
  // The static value keeps the first number won for later calls; numbers 40 to 399 are tried in
  // order.
  for (int number = 40; taken.empty() && number < 400; ++number) {
    const std::string lock = "/tmp/mrf-test-display-" + std::to_string(number) + ".lock";
    // O_CLOEXEC keeps spawned children from inheriting the descriptor, so only this process holds
    // the lock.
    const int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // A number already locked by another process fails at once under LOCK_NB, and the next one is
    // tried.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      taken = std::to_string(number);  // the descriptor stays open, and the lock with it
    } else {
      close(fd);
    }
  }
  return taken;
}

bool startDisplay() {
  const std::string taken = takeDisplayNumber();
  if (taken.empty()) return false;
  // Xvfb writes the display number it actually serves to descriptor 3, and that line becomes the
  // suite's display.
  const std::string number = firstLineOf(
      {"/usr/bin/Xvfb", ":" + taken, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
      server);
  if (number.empty()) return false;
  // Set before openbox starts, so spawn() hands it this display.
  display() = ":" + number;
  windowManager = spawn({"/usr/bin/openbox"}, {}, "/dev/null");
  // A fixed wait for openbox to take over the screen.
  std::this_thread::sleep_for(500ms);
  return true;
}

void stopDisplay() {
  // The window manager is stopped before the server it runs on.
  for (pid_t* pid : {&windowManager, &server}) {
    if (*pid > 0) {
      kill(*pid, SIGTERM);
      // waitExit kills whatever is still running after 5 seconds.
      waitExit(*pid, 5s);
      *pid = -1;
    }
  }
}

bool startSessionBus() {
  const char* source = std::getenv("MRF_SOURCE_DIR");
  // Without MRF_SOURCE_DIR, the configuration is looked up relative to the working directory.
  const std::string config = std::string(source ? source : ".") + "/tests/support/dbus/session.conf";
  const std::string address = firstLineOf(
      {"/usr/bin/dbus-daemon", "--config-file=" + config, "--address=unix:tmpdir=/tmp", "--nofork", "--print-address=3"},
      bus);
  if (address.empty()) return false;
  // Later children inherit the variable through environ, and this process's own GDBus clients use
  // it too.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

void stopSessionBus() {
  // Nothing to stop when no bus was started.
  if (bus <= 0) return;
  // This process's own connection (GSettings, proxies) would end it with
  // SIGTERM when its bus goes away.
  if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
  }
  kill(bus, SIGTERM);
  waitExit(bus, 5s);
  bus = -1;
}

void endCleanly(pid_t app, const fs::path& log) {
  kill(app, SIGTERM);
  // The log is read after the exit, so failure messages show everything it wrote.
  const int status = waitExit(app, 20s);
  const std::string text = contents(log);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
}

void keys(const std::vector<std::string>& names, std::chrono::milliseconds between) {
  for (const auto& name : names) {
    // Each key is a separate xdotool run; --clearmodifiers keeps held modifiers from changing it.
    run({"/usr/bin/xdotool", "key", "--clearmodifiers", name});
    if (between.count()) pause(between);
  }
}

// The 300 ms step is scaled like waitFor's time-outs.
void menuKeys(const std::vector<std::string>& names) { keys(names, 300ms * MRF_TEST_WAIT_SCALE); }

void pause(std::chrono::milliseconds time) {
  // Unlike waitFor and waitExit, the time here is not scaled.
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    // All pending events are handled without blocking, then a short sleep avoids a busy loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout * MRF_TEST_WAIT_SCALE;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    pause(100ms);
  }
  // One last check after the deadline, so a condition that became true at the very end still
  // counts.
  return done();
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  // A missing file reads as "".
  return std::string(std::istreambuf_iterator<char>(in), {});
}

User::User() {
  // The four folders that env() points HOME and the XDG variables at.
  for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(dir_ / sub);
}

std::map<std::string, std::string> User::env() const {
  return {{"HOME", (dir_ / "home").string()},
          {"XDG_DATA_HOME", (dir_ / "data").string()},
          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
          {"XDG_CACHE_HOME", (dir_ / "cache").string()},
          {"G_MESSAGES_DEBUG", "Marrowfinch"}};
}

namespace {
// Starts `argv` and waits for `line` in its log and its one window, which is then activated.
std::string showWindow(const User& user, const fs::path& log, pid_t& app, const std::vector<std::string>& argv,
                       const std::string& line) {
  // The log is the child's combined standard output and error.
  app = spawn(argv, user.env(), log);
  // Waits up to 60 seconds for the line, then 10 seconds for exactly one window. On failure "" is
  // returned and the child is left for the caller, which holds its pid in app.
  if (app < 0 || !waitFor([&] { return contents(log).find(line) != std::string::npos; }, 60s) ||
      !waitFor([&] { return windowsNamed("Marrowfinch").size() == 1; }, 10s))
    return "";
  const std::string id = windowsNamed("Marrowfinch").front();
  // --sync returns only once the window is active.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  return id;
}
}  // namespace

std::string showHome(const User& user, const fs::path& log, pid_t& app, const fs::path& executable) {
  return showWindow(user, log, app, {executable.string()}, home);
}

std::string showPage(const User& user, const fs::path& log, pid_t& app, const std::string& url) {
  // The trailing newline requires this exact URL, not a longer one that begins with it.
  return showWindow(user, log, app, {(bundle() / "Contents/MacOS/Marrowfinch").string(), url},
                    "Marrowfinch page loaded: " + url + "\n");
}

// user_ is declared before log_, so it is already built when log_ asks it for a path.
AppProcess::AppProcess(const std::string& logName) : user_(std::make_shared<User>()), log_(user_->path(logName)) {}

// Both starts share one User, whose folder stays alive until the last of them goes.
AppProcess::AppProcess(const AppProcess& earlier, const std::string& logName)
    : user_(earlier.user_), log_(user_->path(logName)) {}

AppProcess::~AppProcess() {
  // WNOHANG returns 0 only while the child still runs; a child that has already ended is reaped by
  // this call.
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool AppProcess::showHome(const fs::path& executable) {
  window_ = apptest::showHome(*user_, log_, pid_, executable);
  return !window_.empty();
}

std::set<pid_t> webProcessesOf(pid_t app) {
  std::set<pid_t> found;
  // The kernel keeps 15 characters of the name.
  for (const auto& process : test::processTable())
    if (process.parent == app && process.state != 'Z' && process.name == "WebKitWebProces") found.insert(process.pid);
  return found;
}

bool AppProcess::launch(const std::string& url) {
  pid_ = spawn({(bundle() / "Contents/MacOS/Marrowfinch").string(), url}, user_->env(), log_);
  // Only the window is awaited; the page load is not, and the window is not activated.
  if (pid_ < 0 || !waitFor([] { return windowsNamed("Marrowfinch").size() == 1; }, 60s)) return false;
  window_ = windowsNamed("Marrowfinch").front();
  return true;
}

bool AppProcess::start(const std::map<std::string, std::string>& environment) {
  auto env = user_->env();
  // Caller values replace the user's for the same name.
  for (const auto& [name, value] : environment) env[name] = value;
  pid_ = spawn({(bundle() / "Contents/MacOS/Marrowfinch").string()}, env, log_);
  return pid_ > 0;
}

bool AppProcess::showPage(const std::string& url) {
  window_ = apptest::showPage(*user_, log_, pid_, url);
  return !window_.empty();
}

int AppProcess::waitExit(std::chrono::milliseconds timeout) {
  const int status = apptest::waitExit(pid_, timeout);
  // Reset so the destructor neither waits for nor kills a reaped pid.
  pid_ = -1;
  return status;
}

void AppProcess::endCleanly() {
  apptest::endCleanly(pid_, log_);
  // As in waitExit: the child has already been reaped or killed.
  pid_ = -1;
}

}  // namespace mrf::apptest
