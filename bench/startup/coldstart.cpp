// Start of the bundle to the local home page shown, side by side with the
// floor (a bare GTK window with one WebKitWebView loading the same page through
// a custom scheme), in one run, alternating: first starts with a fresh HOME
// each (no shader or font cache yet), then warm starts in one HOME that both
// programs keep using. Median wall time from exec to the window mapped on the
// X server and to the first painted frame after the load, and the resident
// memory of the UI, web and network processes at that moment, with the UI
// process's own share.
// Needs a display: xvfb-run -a build/bench/startup/bench_coldstart [runs]
#include "platform/Files.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double ms = 0;
  double mappedMs = 0;
  long kib = 0;
  long uiKib = 0;
  bool ok = false;
};

// Top-level windows mapped on the display, seen from outside the programs.
class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~MapWatch() {
    if (display_) XCloseDisplay(display_);
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  int fd() const { return display_ ? ConnectionNumber(display_) : -1; }
  void discard() {
    if (display_) XSync(display_, True);
  }
  // True once a window of `process` (or a frame holding one) has been mapped.
  bool mapped(pid_t process) {
    bool seen = false;
    while (display_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect && owns(event.xmap.window, process, 1)) seen = true;
    }
    return seen;
  }

 private:
  bool owns(Window window, pid_t process, int depth) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, window, pid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32)
      found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == process;
    if (data) XFree(data);
    if (found || depth == 0) return found;
    // A window manager maps its frame; the program's window is inside it.
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) found = owns(children[i], process, depth - 1);
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_;
  Atom pid_ = None;
};

// The folder that holds home, data, config and cache; removed with its contents.
std::optional<std::string> makeScratch() {
  char scratch[] = "/tmp/mrf-coldstart-XXXXXX";
  if (!mkdtemp(scratch)) return std::nullopt;
  for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(std::string(scratch) + "/" + sub);
  return std::string(scratch);
}

void removeScratch(const std::string& base) {
  // The web and network processes may still be leaving files behind for a moment.
  std::error_code ec;
  for (int i = 0; i < 20 && (fs::remove_all(base, ec), ec); ++i) usleep(100000);
}

// One start in `base` (see makeScratch).
Sample runOnce(MapWatch& watch, const std::vector<std::string>& argv, const std::string& base) {
  Sample sample;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("XDG_CACHE_HOME=", 0) == 0 || entry.rfind("G_MESSAGES_DEBUG=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + base + "/home");
  env.push_back("XDG_DATA_HOME=" + base + "/data");
  env.push_back("XDG_CONFIG_HOME=" + base + "/config");
  env.push_back("XDG_CACHE_HOME=" + base + "/cache");
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return sample;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  watch.discard();
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned == 0) {
    std::string output;
    char buffer[256];
    ssize_t n;
    auto reported = [&] {
      auto at = output.find("MRF_SHOWN ");
      return at != std::string::npos && output.find('\n', at) != std::string::npos;
    };
    std::optional<std::chrono::steady_clock::time_point> mapped;
    for (bool open = true; open && !reported();) {
      pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {watch.fd(), POLLIN, 0}};
      if (poll(fds, watch.fd() < 0 ? 1 : 2, -1) < 0) break;
      if (!mapped && watch.mapped(pid)) mapped = std::chrono::steady_clock::now();
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        else open = false;
      }
    }
    const auto shown = std::chrono::steady_clock::now();
    if (!mapped && watch.mapped(pid)) mapped = shown;
    long kib = 0, uiKib = 0;
    if (mapped && reported() &&
        std::sscanf(output.c_str() + output.find("MRF_SHOWN "), "MRF_SHOWN %ld %ld", &kib, &uiKib) == 2) {
      sample.ok = true;
      sample.mappedMs = std::chrono::duration<double, std::milli>(*mapped - start).count();
      sample.kib = kib;
      sample.uiKib = uiKib;
      sample.ms = std::chrono::duration<double, std::milli>(shown - start).count();
    }
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  close(pipeFds[0]);
  return sample;
}

Sample runFresh(MapWatch& watch, const std::vector<std::string>& argv) {
  auto base = makeScratch();
  if (!base) return {};
  Sample sample = runOnce(watch, argv, *base);
  removeScratch(*base);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Medians {
  double mapped = 0, shown = 0, kib = 0, uiKib = 0;
};

struct Series {
  std::vector<double> mapped, shown, kib, uiKib;
  void add(const Sample& s) {
    mapped.push_back(s.mappedMs);
    shown.push_back(s.ms);
    kib.push_back(static_cast<double>(s.kib));
    uiKib.push_back(static_cast<double>(s.uiKib));
  }
  Medians medians() const { return {median(mapped), median(shown), median(kib), median(uiKib)}; }
};

// Alternating starts of both programs; `start` runs one program once.
template <typename Start>
bool alternate(int runs, const char* what, Series& app, Series& floor, Start start) {
  for (int i = 0; i < runs; ++i) {
    Sample a = start(0), f = start(1);
    if (!a.ok || !f.ok) {
      std::fprintf(stderr, "%s %d failed (application %s, floor %s)\n", what, i, a.ok ? "ok" : "no report",
                   f.ok ? "ok" : "no report");
      return false;
    }
    app.add(a);
    floor.add(f);
  }
  return true;
}

void printTable(const char* title, int runs, const std::string& loadBefore, const std::string& loadAfter,
                const Medians& a, const Medians& f) {
  std::printf("%s, median of %d runs (load average %s before, %s after)\n", title, runs, loadBefore.c_str(),
              loadAfter.c_str());
  std::printf("                       window mapped  home page shown  UI + web + network  UI process alone\n");
  std::printf("  Marrowfinch bundle   %10.1f ms  %12.1f ms  %14.1f MiB  %12.1f MiB (%.1f%%)\n", a.mapped, a.shown,
              a.kib / 1024, a.uiKib / 1024, 100 * a.uiKib / a.kib);
  std::printf("  bare GTK + WebKit    %10.1f ms  %12.1f ms  %14.1f MiB  %12.1f MiB (%.1f%%)\n", f.mapped, f.shown,
              f.kib / 1024, f.uiKib / 1024, 100 * f.uiKib / f.kib);
}

void printRatio(const char* label, const Medians& a, const Medians& f) {
  std::printf("  ratio, %-11s  %.3fx  %.3fx  %.3fx   (UI process alone %.3fx)\n", label, a.mapped / f.mapped,
              a.shown / f.shown, a.kib / f.kib, a.uiKib / f.uiKib);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const fs::path here = mrf::files::executablePath().parent_path();
  const fs::path app = here / "Marrowfinch.app/Contents/MacOS/Marrowfinch";
  const fs::path floor = here / "bench_startup_floor";
  const std::string web = (here / "Marrowfinch.app/Contents/Resources/Web").string();

  MapWatch watch;
  if (watch.fd() < 0) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const std::vector<std::string> programs[2] = {{app.string()}, {floor.string(), web}};

  Series firstApp, firstFloor;
  runFresh(watch, programs[0]);  // warms the disk cache for both; not counted
  runFresh(watch, programs[1]);
  const std::string firstLoad = loadAverage();
  if (!alternate(runs, "first start", firstApp, firstFloor, [&](int p) { return runFresh(watch, programs[p]); }))
    return 1;
  const std::string firstLoadAfter = loadAverage();

  // Warm: one HOME for both, each program's first start in it discarded, as a
  // person's daily start finds its caches in place.
  auto shared = makeScratch();
  if (!shared) return 1;
  Series warmApp, warmFloor;
  runOnce(watch, programs[0], *shared);
  runOnce(watch, programs[1], *shared);
  const std::string warmLoad = loadAverage();
  const bool warmOk =
      alternate(runs, "warm start", warmApp, warmFloor, [&](int p) { return runOnce(watch, programs[p], *shared); });
  const std::string warmLoadAfter = loadAverage();
  removeScratch(*shared);
  if (!warmOk) return 1;

  const Medians fa = firstApp.medians(), ff = firstFloor.medians(), wa = warmApp.medians(), wf = warmFloor.medians();
  printTable("first start (a fresh HOME each run)", runs, firstLoad, firstLoadAfter, fa, ff);
  printTable("warm start (one HOME kept for both)", runs, warmLoad, warmLoadAfter, wa, wf);
  std::printf("                       mapped  shown   memory\n");
  printRatio("first start", fa, ff);
  printRatio("warm start", wa, wf);
  return 0;
}
