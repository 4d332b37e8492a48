// A long session of the bundle, side by side with the floor (the bare GTK
// window with one WebKitWebView, bench_startup_floor --session), in one run
// in a private network whose fixture server answers for the service's real
// hosts: both load the same fixture pages (note pages with an image, search
// results, a step back now and then), alternating one load each, and the
// resident memory of the UI process and of the UI, web and network
// processes together is read at loads 50, 150 and the last. Then each in
// turn loads a page whose state changes 2,000 times in 15 s, and the
// bundle's next search from its header is timed against one made just
// before the burst (the floor's load of the same results page beside it).
// Needs no display of its own (it starts Xvfb inside the private network):
//   build/bench/startup/bench_session [loads]
// MRF_BENCH_WRAP="heaptrack -o /tmp/x" runs the bundle under a profiler
// (its figures then include the profiler).
#include "bench/startup/ProcessMemory.h"
#include "platform/Files.h"
#include "tests/app/AppProcess.h"
#include "tests/downloads/ImageFixtures.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/TestCertificate.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace app = mrf::apptest;
using Clock = std::chrono::steady_clock;

const std::string web = "https://www.xiaohongshu.com";
const std::string mediaHost = "sns-img-qc.xhscdn.com";
const std::string loadedLine = "Marrowfinch page loaded: ";
const std::string homeURL = "marrowfinch://app/home.html";
const std::string burstPath = "/explore/b0b0b0b0b0b0b0b0b0b0b0b0";

std::string noteId(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "%024x", n + 1);
  return id;
}
std::string noteURL(int n) { return web + "/explore/" + noteId(n); }
std::string resultsURL(const std::string& keyword) {
  return web + "/search_result?keyword=" + keyword + "&source=web_explore_feed";
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><meta charset=utf-8><title>" + title + " - 小红书</title>" +
         "<body style='margin:0;font:16px sans-serif'><h1>" + title + "</h1>" + body;
}

// A note: its image (a URL of its own on the media host) and some text.
mrf::test::HttpResponse notePage(const std::string& id) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "<p>第 " + std::to_string(i) + " 段，笔记 " + id + " 的正文。</p>";
  return mrf::test::HttpResponse::html(
             page("笔记 " + id, "<img src='https://" + mediaHost + "/notes/" + id + ".jpg' width=640 height=480>" + text))
      .withHeader("Cache-Control", "no-store");
}

mrf::test::HttpResponse resultsPage(const std::string& query) {
  std::string items;
  for (int i = 0; i < 12; ++i) {
    const std::string id = noteId(10000 + i);
    items += "<a href='/explore/" + id + "'><img src='https://" + mediaHost + "/notes/" + id +
             ".jpg' width=200 height=150></a>";
  }
  return mrf::test::HttpResponse::html(page("搜索 " + query, items)).withHeader("Cache-Control", "no-store");
}

// 2,000 changes of the page's state in 15 s: its title, its history
// (pushState) and its fragment, whose navigation fires popstate as well as
// hashchange; then it tells the server it is done. No history.back(): each
// traversal costs WebKit itself (the floor as much) about 170 ms, which
// stretched the page to 70-100 s, past the minute after which the network
// process drops idle connections, so the next search timed new TLS
// connections rather than what the burst left behind.
mrf::test::HttpResponse burstPage() {
  return mrf::test::HttpResponse::html(page("变化", R"(<p id=n>0</p><script>
let i = 0;
const tick = setInterval(() => {
  for (let k = 0; k < 2 && i < 2000; k++) {
    const n = ++i;
    switch (n % 3) {
      case 0: document.title = '变化 ' + n; break;
      // WebKit refuses pushState beyond 100 in 10 s; the page goes on.
      case 1: try { history.pushState({n}, '', location.pathname + '?step=' + n); } catch (_) {} break;
      case 2: location.hash = 's' + n; break;
    }
    document.getElementById('n').textContent = String(n);
  }
  if (i >= 2000) {
    clearInterval(tick);
    fetch('/burst-done', {cache: 'no-store'});
  }
}, 15);
</script>)"))
      .withHeader("Cache-Control", "no-store");
}

// New output of a file or pipe, read as it grows.
class Tail {
 public:
  explicit Tail(fs::path file) : file_(std::move(file)) {}
  // Whether `line` has appeared since the last mark() (or the start).
  bool seen(const std::string& line) {
    std::ifstream in(file_);
    in.seekg(static_cast<std::streamoff>(offset_));
    text_.append(std::istreambuf_iterator<char>(in), {});
    offset_ += text_.size() - read_;
    read_ = text_.size();
    return text_.find(line, from_) != std::string::npos;
  }
  void mark() {
    seen("");
    from_ = text_.size();
  }

 private:
  fs::path file_;
  std::string text_;
  std::size_t offset_ = 0, read_ = 0, from_ = 0;
};

// Until `done`, checking every 5 ms while the default main context (the
// fixture server) runs; false after `timeout`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(5000);
  }
  return done();
}

// One program under test: the bundle or the floor.
struct Subject {
  const char* name;
  pid_t pid = -1;
  pid_t ui = -1;  // the process GTK runs in (the profiler's child when wrapped)
  long uiKiB[3] = {}, treeKiB[3] = {};
  long burstUiKiB[2] = {}, burstTreeKiB[2] = {};
  std::string treeAtEnd, treeAfterBurst;  // each process's share, at the last mark and after the burst
};

// The process GTK runs in: `pid` itself, or its descendant named `comm` under a wrapper.
pid_t findUi(pid_t pid, const std::string& comm) {
  const auto table = mrf::test::processTable();
  std::map<pid_t, pid_t> parent;
  for (const auto& process : table) parent[process.pid] = process.parent;
  for (const auto& process : table) {
    if (process.name != comm) continue;
    for (pid_t p = process.pid; p > 1;) {
      if (p == pid) return process.pid;
      const auto up = parent.find(p);
      if (up == parent.end()) break;
      p = up->second;
    }
  }
  return pid;
}

// Established TCP connections held by `root` and the processes below it:
// the network process's keep-alive connections, which it drops after a
// minute idle, so two timed loads compare only with the same count.
int connectionsOf(pid_t root) {
  std::set<std::string> sockets;
  for (const auto& process : mrf::bench::residentTree(root)) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(process.pid) + "/fd", error)) {
      std::error_code unreadable;
      const std::string target = fs::read_symlink(fd.path(), unreadable).string();
      if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
  }
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "01" && sockets.count(inode)) ++count;  // ESTABLISHED
    }
  }
  return count;
}

class Bundle {
 public:
  Subject subject{"Marrowfinch bundle"};

  bool start(const std::vector<std::string>& wrap) {
    std::vector<std::string> argv = wrap;
    argv.push_back(executable().string());
    subject.pid = app::spawn(argv, user_.env(), log_);
    if (subject.pid < 0 || !waitFor([&] { return tail_.seen(app::home + "\n"); }, 120s) ||
        !waitFor([&] { return !app::windowsNamed("Marrowfinch").empty(); }, 20s))
      return false;
    window_ = app::windowsNamed("Marrowfinch").front();
    subject.ui = findUi(subject.pid, "Marrowfinch");
    return true;
  }

  // A note link handed to the running window, as a second launch does.
  bool open(const std::string& url) {
    tail_.mark();
    const pid_t remote = app::spawn({executable().string(), url}, user_.env(), user_.path("remote.log"));
    if (remote < 0 || app::waitExit(remote, 30s) != 0) return false;
    return waitFor([&] { return tail_.seen(loadedLine + url + "\n"); }, 60s);
  }

  // Ctrl+L, the keyword typed into the header's editor, Return: the time
  // from Return to the results page loaded, in ms; negative on failure.
  double search(const std::string& keyword) {
    connectionsBefore = connectionsOf(subject.pid);
    activate();
    app::keys({"ctrl+l"});
    app::pause(300ms);
    app::run({"/usr/bin/xdotool", "type", "--delay", "20", keyword});
    tail_.mark();
    const auto start = Clock::now();
    app::run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
    if (!waitFor([&] { return tail_.seen(loadedLine + resultsURL(keyword) + "\n"); }, 60s)) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // The bundle's window in front, as the user's.
  void activate() { app::run({"/usr/bin/xdotool", "windowactivate", "--sync", window_}); }

  bool back() {
    activate();
    tail_.mark();
    app::keys({"ctrl+bracketleft"});
    return waitFor([&] { return tail_.seen(loadedLine); }, 60s);
  }

  void stop() {
    if (subject.pid <= 0) return;
    kill(subject.ui, SIGTERM);
    // A profiler writes its data out on the way.
    app::waitExit(subject.pid, 600s);
  }

  const fs::path& log() const { return log_; }

  int connectionsBefore = 0;  // at the start of the last search

 private:
  static fs::path executable() { return app::bundle() / "Contents/MacOS/Marrowfinch"; }

  app::User user_;
  fs::path log_ = user_.path("app.log");
  Tail tail_{log_};
  std::string window_;
};

class Floor {
 public:
  Subject subject{"bare GTK + WebKit"};

  bool start(const fs::path& program, const std::string& webFolder) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    for (const auto& [k, v] : user_.env()) env.push_back(k + "=" + v);
    env.push_back("DISPLAY=" + app::display());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program.string(), webFolder, "--session"};
    for (auto& a : argText) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&subject.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    commands_ = in[1];
    output_ = out[0];
    fcntl(output_, F_SETFL, O_NONBLOCK);
    subject.ui = subject.pid;
    return spawned == 0 && waitFor([&] { return seen("MRF_READY\n"); }, 60s);
  }

  bool open(const std::string& url) { return command("load " + url, "MRF_LOADED " + url + "\n"); }
  // The floor's window in front.
  void activate() {
    const auto found = app::windowsNamed("floor");
    if (!found.empty()) app::run({"/usr/bin/xdotool", "windowactivate", "--sync", found.front()});
  }
  bool back() { return command("back", "MRF_LOADED "); }

  void stop() {
    if (subject.pid <= 0) return;
    close(commands_);  // the floor quits at the end of its input
    if (app::waitExit(subject.pid, 20s) < 0) std::fprintf(stderr, "the floor did not quit\n");
    close(output_);
  }

 private:
  bool command(const std::string& text, const std::string& until) {
    from_ = output_text_.size();
    const std::string line = text + "\n";
    if (write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return waitFor([&] { return seen(until); }, 60s);
  }
  bool seen(const std::string& text) {
    char buffer[4096];
    for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) output_text_.append(buffer, n);
    return output_text_.find(text, from_) != std::string::npos;
  }

  app::User user_;
  int commands_ = -1, output_ = -1;
  std::string output_text_;
  std::size_t from_ = 0;
};

// The time from the command to the floor's load finished, in ms; negative on failure.
double timedLoad(Floor& floor, const std::string& url) {
  const auto start = Clock::now();
  if (!floor.open(url)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void sample(Subject& s, long* ui, long* tree) {
  *ui = mrf::bench::residentKiB(s.ui);
  *tree = mrf::bench::residentTreeKiB(s.pid);
}

double mib(long kib) { return kib / 1024.0; }

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything starts a thread: the namespaces bind the calling thread.
  const auto& certificate = mrf::test::TestCertificate::shared();
  const std::string refused = mrf::test::enterPrivateNetwork(certificate.hosts(), certificate.caCertificatePem());
  if (!refused.empty()) {
    std::fprintf(stderr, "no private network: %s\n", refused.c_str());
    return 1;
  }
  const int loads = argc > 1 ? std::max(50, std::atoi(argv[1])) : 300;
  const int marks[3] = {50, std::min(150, loads), loads};
  const fs::path here = mrf::files::executablePath().parent_path();
  setenv("MRF_BINARY_DIR", (here / "../..").lexically_normal().c_str(), 1);
  setenv("MRF_SOURCE_DIR", MRF_BENCH_SOURCE_DIR, 1);
  // As the tests run them: X11, the cairo renderer, no compositing.
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"GDK_BACKEND", "x11"}, {"GSK_RENDERER", "cairo"}, {"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"},
           {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
           {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}})
    setenv(k, v, 0);
  if (!app::startDisplay() || !app::startSessionBus()) {
    std::fprintf(stderr, "no X server or session bus\n");
    return 1;
  }

  mrf::test::LoopbackHttpsServer server(certificate, mrf::test::LoopbackHttpsServer::Transport::https, 443);
  const std::string image = mrf::test::images::jpeg(640, 480);
  server.routePrefix("/explore/", [](const mrf::test::HttpRequest& request) {
    return notePage(request.path.substr(std::string("/explore/").size()));
  });
  server.serve("www.xiaohongshu.com", burstPath, burstPage());
  server.serve("www.xiaohongshu.com", "/burst-done", mrf::test::HttpResponse::empty(204));
  server.routePrefix("/search_result",
                     [](const mrf::test::HttpRequest& request) { return resultsPage(request.query); });
  server.routePrefix("/notes/", [image](const mrf::test::HttpRequest&) {
    return mrf::test::HttpResponse::bytes(image, "image/jpeg").withHeader("Cache-Control", "no-store");
  });

  Bundle bundle;
  Floor floor;
  int status = 1;
  const std::string loadBefore = loadAverage();
  if (!bundle.start(words(std::getenv("MRF_BENCH_WRAP")))) {
    std::fprintf(stderr, "the bundle did not show its home page:\n%s\n", app::contents(bundle.log()).c_str());
  } else if (!floor.start(here / "bench_startup_floor",
                          (app::bundle() / "Contents/Resources/Web").string()) ||
             !floor.open(homeURL)) {
    // Where the bundle starts: WebKit keeps the home page's process for a
    // while after the first cross-site load and prewarms one for the next.
    std::fprintf(stderr, "the floor did not start or show the home page\n");
  } else {
    bool ok = true;
    int mark = 0;
    // Every tenth load is a search from the header, every tenth a step back, the rest note links.
    for (int i = 1; ok && i <= loads; ++i) {
      if (i % 10 == 0) {
        const std::string keyword = "k" + std::to_string(i);
        ok = bundle.search(keyword) >= 0 && floor.open(resultsURL(keyword));
      } else if (i % 10 == 5) {
        ok = bundle.back() && floor.back();
      } else {
        ok = bundle.open(noteURL(i)) && floor.open(noteURL(i));
      }
      if (!ok) std::fprintf(stderr, "load %d failed\n", i);
      if (ok && mark < 3 && i == marks[mark]) {
        app::pause(1000ms);  // what the load left behind settles
        // A short run has marks in common.
        for (const int at = mark; mark < 3 && marks[mark] == marks[at]; ++mark) {
          sample(bundle.subject, &bundle.subject.uiKiB[mark], &bundle.subject.treeKiB[mark]);
          sample(floor.subject, &floor.subject.uiKiB[mark], &floor.subject.treeKiB[mark]);
        }
        if (mark == 3)
          for (Subject* s : {&bundle.subject, &floor.subject})
            s->treeAtEnd = mrf::bench::describe(mrf::bench::residentTree(s->pid));
      }
    }

    if (ok) {
      status = 0;
      std::printf("session of %d loads, bundle and floor alternating (load average %s before, %s after)\n", loads,
                  loadBefore.c_str(), loadAverage().c_str());
      std::printf("                        UI process, MiB at load         growth   UI + web + network, MiB     growth\n");
      std::printf("                        %6d %8d %8d   %3d-%-3d   %6d %8d %8d   %3d-%-3d\n", marks[0], marks[1],
                  marks[2], marks[0], marks[2], marks[0], marks[1], marks[2], marks[0], marks[2]);
      for (const Subject* s : {&bundle.subject, &floor.subject})
        std::printf("  %-20s  %6.1f %8.1f %8.1f  %7.1f   %6.1f %8.1f %8.1f  %7.1f\n", s->name, mib(s->uiKiB[0]),
                    mib(s->uiKiB[1]), mib(s->uiKiB[2]), mib(s->uiKiB[2] - s->uiKiB[0]), mib(s->treeKiB[0]),
                    mib(s->treeKiB[1]), mib(s->treeKiB[2]), mib(s->treeKiB[2] - s->treeKiB[0]));
      const Subject &b = bundle.subject, &f = floor.subject;
      std::printf("  ratio at load %d: UI %.3fx, summed %.3fx (target 1.15x); UI growth %.1f MiB (target 16)\n",
                  marks[2], double(b.uiKiB[2]) / f.uiKiB[2], double(b.treeKiB[2]) / f.treeKiB[2],
                  mib(b.uiKiB[2] - b.uiKiB[0]));
      for (const Subject* s : {&bundle.subject, &floor.subject})
        std::printf("  processes at load %d, %s, MiB: %s\n", marks[2], s->name, s->treeAtEnd.c_str());
      std::fflush(stdout);
    }

    // Each program in turn, without a pause between the steps: from a note
    // page, the results page timed; then the burst page; then the results
    // page timed again from there. The bundle's is a search from its header
    // (with the floor's window in front until the search brings the
    // bundle's back), the floor's a load of the same page. In turn, so both
    // timed loads of a program find the connections of the session still
    // open (the network process drops them after a minute idle).
    double before[2] = {-1, -1}, after[2] = {-1, -1};
    int connections[2] = {};
    if (ok) std::printf("burst of 2,000 state changes      took   UI before  after  growth   summed before  after  growth\n");
    for (Subject* s : {&bundle.subject, &floor.subject}) {
      const bool isBundle = s == &bundle.subject;
      const int at = isBundle ? 0 : 1;
      const auto timed = [&](const std::string& keyword) {
        floor.activate();
        return isBundle ? bundle.search(keyword) : timedLoad(floor, resultsURL(keyword));
      };
      if (!ok || !(isBundle ? bundle.open(noteURL(loads + 1)) : floor.open(noteURL(loads + 1)))) {
        ok = false;
        break;
      }
      before[at] = timed("calm");
      if (isBundle) connections[0] = bundle.connectionsBefore;
      const std::size_t done = server.requestCount("/burst-done");
      // In front: a page in a window behind another may have its timers slowed.
      isBundle ? bundle.activate() : floor.activate();
      const auto burstStart = Clock::now();
      ok = isBundle ? bundle.open(web + burstPath) : floor.open(web + burstPath);
      app::pause(500ms);
      sample(*s, &s->burstUiKiB[0], &s->burstTreeKiB[0]);
      const bool ended = ok && waitFor([&] { return server.requestCount("/burst-done") > done; }, 120s);
      const double took = std::chrono::duration<double>(Clock::now() - burstStart).count();
      app::pause(1000ms);
      sample(*s, &s->burstUiKiB[1], &s->burstTreeKiB[1]);
      s->treeAfterBurst = mrf::bench::describe(mrf::bench::residentTree(s->pid));
      after[at] = ok ? timed("after" + std::to_string(at)) : -1;
      if (isBundle) connections[1] = bundle.connectionsBefore;
      std::printf("  %-20s        %5.1f s   %7.1f %6.1f %7.1f   %13.1f %6.1f %7.1f%s\n", s->name, took,
                  mib(s->burstUiKiB[0]), mib(s->burstUiKiB[1]), mib(s->burstUiKiB[1] - s->burstUiKiB[0]),
                  mib(s->burstTreeKiB[0]), mib(s->burstTreeKiB[1]), mib(s->burstTreeKiB[1] - s->burstTreeKiB[0]),
                  ended ? "" : "   (the page had not ended its changes 120 s later)");
      std::fflush(stdout);
    }
    if (ok) {
      const Subject &b = bundle.subject, &f = floor.subject;
      std::printf("  ratio after the burst: summed %.3fx; UI growth %.1f MiB (target 16)\n",
                  double(b.burstTreeKiB[1]) / f.burstTreeKiB[1], mib(b.burstUiKiB[1] - b.burstUiKiB[0]));
      for (const Subject* s : {&b, &f})
        std::printf("  processes after the burst, %s, MiB: %s\n", s->name, s->treeAfterBurst.c_str());
      if (before[0] > 0 && after[0] > 0)
        std::printf("next search from the header: %.0f ms without the burst, %.0f ms after it (%.2fx, target 1.2x);\n"
                    "  connections open at each: %d and %d (a load that has to open them again is slower)\n",
                    before[0], after[0], after[0] / before[0], connections[0], connections[1]);
      else
        std::printf("next search from the header: %.0f ms without the burst; after it no load within 60 s\n", before[0]);
      if (before[1] > 0 && after[1] > 0)
        std::printf("the floor's load of the same results page: %.0f ms without its burst, %.0f ms after it (%.2fx)\n",
                    before[1], after[1], after[1] / before[1]);
      std::printf("load average at the end: %s\n", loadAverage().c_str());
    }
  }
  floor.stop();
  bundle.stop();
  app::stopSessionBus();
  app::stopDisplay();
  return status;
}
