// Failed page loads in the real application, in the private network: the
// service's host meets nothing listening, a reset or an untrusted
// certificate, does not resolve, or does not answer in time. Every way of
// loading a page ends in the failure bar with its red "重试", never in
// WebKit's own error page, and "重试" loads the page that failed once the
// service answers again.
#include "tests/app/PrivateNetworkSuite.h"
#include "tests/support/TestCertificate.h"

#include <climits>
#include <cstdlib>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;
using Service = PrivateNetworkTest::Service;

const std::string web = "https://www.xiaohongshu.com";
const std::string notePath = "/explore/0123456789abcdef01234567";
const std::string loaded = "Marrowfinch page loaded: ";
const std::string failed = "Marrowfinch page failed: ";

std::string results(const std::string& keyword) {
  return web + "/search_result?keyword=" + keyword + "&source=web_explore_feed";
}

// The service's pages share one colour, so the page under the bar is known;
// the local home page's background is its own.
constexpr unsigned char pageColour[] = {0x2e, 0x6b, 0x5e};
constexpr unsigned char homeColour[] = {0xf6, 0xf5, 0xf3};
// The light "QuietRed" of the bar's primary button.
constexpr unsigned char buttonRed[] = {199, 17, 46};

test::HttpResponse servicePage(const std::string& title) {
  return test::HttpResponse::html("<!doctype html><meta charset=utf-8><title>" + title +
                                  "</title><body style='margin:0;height:100vh;background:#2e6b5e;color:#fff'>" + title)
      .withHeader("Cache-Control", "no-store");
}

bool near(const unsigned char* pixel, const unsigned char* colour, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(pixel[i] - colour[i]) > tolerance) return false;
  return true;
}

struct Box {
  int count = 0, left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  int x() const { return (left + right) / 2; }
  int y() const { return (top + bottom) / 2; }
};

// Pixels of `colour` inside the window.
Box pixelsOf(const Image& shot, const Geometry& window, const unsigned char* colour, int tolerance) {
  Box box;
  for (int y = std::max(0, window.y); y < std::min(shot.height, window.y + window.height); ++y) {
    for (int x = std::max(0, window.x); x < std::min(shot.width, window.x + window.width); ++x) {
      if (!near(shot.at(x, y), colour, tolerance)) continue;
      ++box.count;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// The red of the bar's button in the upper third of the window (the footer's
// selected entry shares the colour).
Box redButton(const Image& shot, const Geometry& window) {
  return pixelsOf(shot, Geometry{window.x, window.y, window.width, window.height / 3}, buttonRed, 40);
}

// The share of a band across the lower part of the window that shows `colour`.
double lowerBandShare(const Image& shot, const Geometry& window, const unsigned char* colour) {
  const Geometry band{window.x + window.width / 10, window.y + window.height * 7 / 10, window.width * 8 / 10,
                      window.height / 10};
  return static_cast<double>(pixelsOf(shot, band, colour, 4).count) / (band.width * band.height);
}

// The URL of the last page the main view finished loading.
std::string lastLoaded(const fs::path& log) { return lastLogged(log, loaded); }

class LoadFailureTest : public PrivateNetworkTest {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    server().routePrefix("/search_result", [](const test::HttpRequest& request) { return servicePage(request.query); });
    server().serve("www.xiaohongshu.com", notePath, servicePage("笔记"));
  }

  void TearDown() override {
    if (app_.pid() > 0) app_.endCleanly();
    PrivateNetworkTest::TearDown();
  }

  // The application on its local home page.
  void start() {
    ASSERT_TRUE(app_.showHome()) << app_.log();
    pause(1500ms);  // the page's first frames
  }

  void type(const std::string& text) {
    run({"/usr/bin/xdotool", "type", "--delay", "40", text});
    keys({"Return"});
  }

  Geometry window() const { return geometryOf(app_.window()); }

  // `act` fails the load of `url` with one of `codes`, classified as `kind`: the log
  // says so, the bar shows its red button over the page that was there
  // (`background` still fills the lower part of the window), and no page
  // loads, WebKit's error page included. When `fix` is given, it makes the
  // service answer again; "重试", clicked, then loads `url` from the service.
  void failsThenRetries(const std::string& name, const std::string& url, const std::string& kind,
                        const std::vector<long>& codes, const std::function<void()>& act,
                        const unsigned char* background, const std::function<void()>& fix) {
    SCOPED_TRACE(name);
    ASSERT_EQ(redButton(capture(), window()).count, 0) << "a bar before the failure";
    const std::string before = app_.log();
    const std::size_t loads = count(before, loaded);
    act();
    const std::string report = failed + kind + " " + url + "\n";
    ASSERT_TRUE(waitFor([&] { return count(app_.log(), report) > count(before, report); }, 90s)) << app_.log();
    const auto logged = [&](const std::string& text) {
      std::size_t n = 0;
      for (long code : codes) n += count(text, "Marrowfinch navigation error: NSURLErrorDomain " + std::to_string(code) + "\n");
      return n;
    };
    EXPECT_GT(logged(app_.log()), logged(before)) << app_.log();

    Box red;
    EXPECT_TRUE(waitFor([&] { return (red = redButton(capture(), window())).count > 20; }, 10s));
    pause(500ms);  // nothing that follows may take the bar away
    const Image shot = capture(buildDir() / "screenshots" / ("app-load-failure-" + name + ".png"));
    red = redButton(shot, window());
    EXPECT_GT(red.count, 20) << "no red 重试 in the bar";
    EXPECT_GT(lowerBandShare(shot, window(), background), 0.6) << "the page under the bar changed";
    EXPECT_EQ(count(app_.log(), loaded), loads) << app_.log();
    if (!fix) return;

    fix();
    const std::size_t served = server().requestCount();
    const std::string shown = loaded + url + "\n";
    const std::size_t shownBefore = count(app_.log(), shown);
    run({"/usr/bin/xdotool", "mousemove", std::to_string(red.x()), std::to_string(red.y()), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return count(app_.log(), shown) > shownBefore; }, 30s)) << app_.log();
    EXPECT_GT(server().requestCount(), served);
    EXPECT_TRUE(waitFor([&] { return redButton(capture(), window()).count == 0; }, 10s)) << "the bar stayed";
  }

  AppProcess app_;
};

struct Breakage {
  const char* name;
  Service service;
  const char* kind;         // the failure the bar records
  std::vector<long> codes;  // the NSURLErrorDomain codes it may come with
};

class EveryLoad : public LoadFailureTest, public ::testing::WithParamInterface<Breakage> {};

TEST_P(EveryLoad, EndsInTheFailureBarAndRetryLoadsThePageThatFailed) {
  start();
  const Breakage& breakage = GetParam();
  const auto failure = [&](const std::string& path, const std::string& url, const std::function<void()>& act,
                           const unsigned char* background) {
    failsThenRetries(std::string(breakage.name) + "-" + path, url, breakage.kind, breakage.codes,
                     [&] {
                       serviceBecomes(breakage.service);
                       act();
                     },
                     background, [&] { serviceBecomes(Service::answering); });
  };
  // The search field of the local home page has the focus.
  failure("home-search", results("tea"), [&] { type("tea"); }, homeColour);
  failure("header-search", results("oolong"), [&] {
    keys({"ctrl+l"});
    pause(500ms);
    type("oolong");
  }, pageColour);
  failure("reload", results("oolong"), [&] { keys({"ctrl+r"}); }, pageColour);
  failure("back", results("tea"), [&] { keys({"ctrl+bracketleft"}); }, pageColour);
  // Back once while the service answers, then forward to the page left.
  const std::string left = lastLoaded(app_.logFile());
  const std::size_t loads = count(app_.log(), loaded);
  keys({"ctrl+bracketleft"});
  ASSERT_TRUE(waitFor([&] { return count(app_.log(), loaded) > loads; }, 30s)) << app_.log();
  pause(1000ms);
  failure("forward", left, [&] { keys({"ctrl+bracketright"}); }, pageColour);
  // A note link handed to the running application from outside.
  failure("note-link", web + notePath, [&] {
    const fs::path remoteLog = app_.user().path("remote.log");
    pid_t remote = spawn({(bundle() / "Contents/MacOS/Marrowfinch").string(), web + notePath}, app_.user().env(), remoteLog);
    EXPECT_EQ(waitExit(remote, 20s), 0) << contents(remoteLog);
  }, pageColour);
}

INSTANTIATE_TEST_SUITE_P(
    Breakages, EveryLoad,
    // WebKit now and then reports the refused certificate as a failed secure connection.
    ::testing::Values(Breakage{"refused", Service::nothingListens, "network", {-1004}},
                      Breakage{"reset", Service::resets, "network", {-1005}},
                      Breakage{"untrusted", Service::untrustedCertificate, "page", {-1203, -1200}}),
    [](const ::testing::TestParamInfo<Breakage>& param) { return std::string(param.param.name); });

std::vector<std::string> hostsWithout(const std::string& host) {
  std::vector<std::string> hosts = test::TestCertificate::shared().hosts();
  std::erase(hosts, host);
  return hosts;
}

TEST_F(LoadFailureTest, UnknownNamesFailAfterARedirectTooAndTheLocalHomePageStillOpens) {
  // No name of the service resolves, as on a machine without network.
  resolveOnly(hostsWithout("www.xiaohongshu.com"));
  start();
  failsThenRetries("unresolved", results("tea"), "network", {-1003}, [&] { type("tea"); }, homeColour, nullptr);
  // "搜索首页": the local home page opens and the bar goes.
  const std::size_t homes = count(app_.log(), home);
  keys({"ctrl+1"});
  ASSERT_TRUE(waitFor([&] { return count(app_.log(), home) > homes; }, 30s)) << app_.log();
  EXPECT_TRUE(waitFor([&] { return redButton(capture(), window()).count == 0; }, 10s));
  pause(1000ms);
  failsThenRetries("unresolved-again", results("tea"), "network", {-1003}, [&] { type("tea"); }, homeColour,
                   [&] { resolveOnly(test::TestCertificate::shared().hosts()); });

  // The results of one search move to a host of the service that does not resolve.
  const std::string moved = "https://passport.xiaohongshu.com/moved";
  server().routePrefix("/search_result", [moved](const test::HttpRequest& request) {
    if (request.query.find("keyword=moved") != std::string::npos) return test::HttpResponse::redirect(moved);
    return servicePage(request.query);
  });
  server().serve("passport.xiaohongshu.com", "/moved", servicePage("moved"));
  failsThenRetries("redirected", moved, "network", {-1003}, [&] {
    keys({"ctrl+l"});
    pause(500ms);
    type("moved");
  }, pageColour, [&] {
    std::vector<std::string> hosts = test::TestCertificate::shared().hosts();
    hosts.push_back("passport.xiaohongshu.com");
    resolveOnly(hosts);
  });
}

TEST_F(LoadFailureTest, ALoadLeftForAnotherIsNoFailureOneWithoutAnswerTimesOutAfterAMinute) {
  bool answering = false;
  server().routePrefix("/search_result", [&answering](const test::HttpRequest& request) {
    if (request.query.find("keyword=slow") != std::string::npos && !answering) return test::HttpResponse::stalled();
    return servicePage(request.query);
  });
  start();
  type("slow");
  ASSERT_TRUE(waitFor([&] { return server().requestCount("/search_result") == 1; }, 20s)) << app_.log();
  // The user searches for something else while the first search waits.
  keys({"ctrl+l"});
  pause(500ms);
  type("tea");
  ASSERT_TRUE(waitFor([&] { return lastLoaded(app_.logFile()) == results("tea"); }, 30s)) << app_.log();
  EXPECT_NE(app_.log().find(failed + "none " + results("slow") + "\n"), std::string::npos) << app_.log();
  pause(500ms);
  EXPECT_EQ(redButton(capture(), window()).count, 0) << "a cancelled load showed the bar";

  // Without an answer the search fails after 60 s; "重试" loads it once the service answers.
  failsThenRetries("timed-out", results("slow"), "network", {-1001}, [&] {
    keys({"ctrl+l"});
    pause(500ms);
    type("slow");
  }, pageColour, [&] { answering = true; });
}

}  // namespace
}  // namespace mrf::apptest
