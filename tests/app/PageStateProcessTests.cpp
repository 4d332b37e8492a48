// The real application through a day's kind of use, in the private network:
// a service page whose state changes thousands of times leaves the header's
// search as quick to load as ever, and the settings and privacy windows say
// so when their page process ends, then show their page again when opened.
#include "tests/app/PrivateNetworkSuite.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

using PageState = PrivateNetworkTest;

const std::string web = "https://www.xiaohongshu.com";
const std::string burstNote = "/explore/b0b0b0b0b0b0b0b0b0b0b0b0";
const std::string interrupted = "页面中断，请关闭后重新打开";

test::HttpResponse servicePage(const std::string& title, const std::string& body = "") {
  return test::HttpResponse::html("<!doctype html><meta charset=utf-8><title>" + title + "</title><body>" + title +
                                  body)
      .withHeader("Cache-Control", "no-store");
}

// The web processes of `app` that are not among `known`, once one has started.
std::set<pid_t> newWebProcesses(pid_t app, const std::set<pid_t>& known) {
  std::set<pid_t> started;
  waitFor(
      [&] {
        started.clear();
        for (pid_t pid : webProcessesOf(app))
          if (!known.count(pid)) started.insert(pid);
        return !started.empty();
      },
      20s);
  return started;
}

TEST_F(PageState, AfterTwoThousandStateChangesAHeaderSearchStillLoads) {
  // Title, history (pushState, then back for a popstate) and fragment, fifty
  // changes every 15 ms; then the page tells the server it is done.
  server().serve("www.xiaohongshu.com", burstNote, servicePage("变化", R"(<p id=n>0</p><script>
let i = 0;
const tick = setInterval(() => {
  for (let k = 0; k < 50 && i < 2000; k++) {
    const n = ++i;
    switch (n % 4) {
      case 0: document.title = '变化 ' + n; break;
      // WebKit refuses pushState beyond 100 in 10 s; the page goes on.
      case 1: try { history.pushState({n}, '', location.pathname + '?step=' + n); } catch (_) {} break;
      case 2: history.back(); break;
      case 3: location.hash = 's' + n; break;
    }
    document.getElementById('n').textContent = String(n);
  }
  if (i >= 2000) { clearInterval(tick); fetch('/burst-done', {cache: 'no-store'}); }
}, 15);
</script>)"));
  server().serve("www.xiaohongshu.com", "/burst-done", test::HttpResponse::empty(204));
  server().routePrefix("/search_result", [](const test::HttpRequest& request) { return servicePage(request.query); });

  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showPage(user, log, app, web + burstNote);
  ASSERT_FALSE(id.empty()) << contents(log);
  ASSERT_TRUE(waitFor([&] { return server().requestCount("/burst-done") == 1; }, 120s)) << contents(log);

  // The page kept reporting its state all along; the workspace followed.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  keys({"ctrl+l"});
  pause(500ms);
  run({"/usr/bin/xdotool", "type", "--delay", "40", "tea"});
  keys({"Return"});
  const std::string results = web + "/search_result?keyword=tea&source=web_explore_feed";
  // Well under the minute the load itself may take: the stall was the workspace's.
  EXPECT_TRUE(waitFor([&] { return contents(log).find("Marrowfinch page loaded: " + results + "\n") != std::string::npos; },
                      20s))
      << contents(log);
  EXPECT_EQ(server().requestCount("/search_result"), 1u);
  endCleanly(app, log);
}

struct LocalWindow {
  const char* name;
  const char* title;                  // the window's own title
  std::vector<std::string> openKeys;  // from the main window
};

class LocalWindowProcessEnded : public PageState, public ::testing::WithParamInterface<LocalWindow> {};

TEST_P(LocalWindowProcessEnded, TitlesTheWindowAndTheNextOpeningShowsThePageAgain) {
  const LocalWindow& local = GetParam();
  User user;
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string main = showHome(user, log, app);
  ASSERT_FALSE(main.empty()) << contents(log);
  pause(1000ms);
  const auto open = [&] {
    run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
    menuKeys(local.openKeys);
  };

  open();
  ASSERT_TRUE(waitFor([&] { return windowsNamed(local.title).size() == 1; }, 20s)) << contents(log);
  pause(2000ms);

  // Every page process goes, the main view's too: which one the window's page
  // took (WebKit may hand it a spare one) cannot be told from outside, and
  // guessing by size misses under load.
  const std::set<pid_t> pages = webProcessesOf(app);
  ASSERT_FALSE(pages.empty());
  for (pid_t page : pages) ASSERT_EQ(kill(page, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return windowsNamed(interrupted).size() == 1; }, 20s));
  EXPECT_TRUE(windowsNamed(local.title).empty());
  EXPECT_EQ(windowsNamed("Marrowfinch").size(), 1u) << "the main window went too";

  // Closed and opened again: the page comes back in a new process, under the window's own title.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed(interrupted).front()});
  keys({"alt+F4"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed(interrupted).empty(); }, 10s));
  const std::set<pid_t> remaining = webProcessesOf(app);
  open();
  EXPECT_TRUE(waitFor([&] { return windowsNamed(local.title).size() == 1; }, 20s)) << contents(log);
  EXPECT_FALSE(newWebProcesses(app, remaining).empty()) << "the page was not loaded again";
  EXPECT_TRUE(windowsNamed(interrupted).empty());
  endCleanly(app, log);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LocalWindowProcessEnded,
    // F10 opens the first menu on its first item, "关于Marrowfinch"; "隐私说明" is two below.
    ::testing::Values(LocalWindow{"settings", "Marrowfinch设置", {"ctrl+comma"}},
                      LocalWindow{"privacy", "Marrowfinch 隐私说明", {"F10", "Down", "Down", "Return"}}),
    [](const ::testing::TestParamInfo<LocalWindow>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mrf::apptest
