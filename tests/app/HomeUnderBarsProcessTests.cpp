// The local home page of the real application under its bars, in each
// window mode at its minimum size, light and dark: the find bar left open
// from a note and the failure bar of a search that could not load. Nothing
// of the page lies under the bottom navigation's pills, before or after
// scrolling to the page's end, and its mark shows whole. The places of the
// web view and the pills come from the accessibility tree, the page's ink
// from the screen; each view is written to build/screenshots/ for a person
// to look at.
#include "tests/app/AccessibleNetworkTest.h"

#include <algorithm>
#include <cstdlib>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

const std::string notePath = "/explore/0123456789abcdef01234567";
const std::string note = "https://www.xiaohongshu.com" + notePath;

// A box in screen pixels, left and top inside, right and bottom outside.
struct Area {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  Area grown(int by) const { return {left - by, top - by, right + by, bottom + by}; }
};

// What the screen shows of the window `window` and the node `name` of role `role` there.
std::optional<Area> placeOf(pid_t app, const Geometry& window, const std::string& role,
                            const std::string& name) {
  for (const auto& each : atspi::tree(app)) {
    for (const auto& node : each.nodes) {
      if (node.role != role || node.name != name || !node.box || node.box->width <= 0) continue;
      return Area{window.x + node.box->x, window.y + node.box->y, window.x + node.box->x + node.box->width,
                  window.y + node.box->y + node.box->height};
    }
  }
  return std::nullopt;
}

// A pixel that differs from its neighbour to the right or below: text, an
// edge, a picture; never the page's smooth background.
bool ink(const Image& shot, int x, int y) {
  const unsigned char* p = shot.at(x, y);
  for (const unsigned char* q : {shot.at(x + 2, y), shot.at(x, y + 2)})
    for (int i = 0; i < 3; ++i)
      if (std::abs(p[i] - q[i]) > 12) return true;
  return false;
}

class HomeUnderBars : public AccessibleNetworkTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    AccessibleNetworkTest::SetUp();
    if (IsSkipped()) return;
    server().serve(
        "www.xiaohongshu.com", notePath,
        test::HttpResponse::html("<!doctype html><meta charset=utf-8><title>笔记</title><body>周末的茶")
            .withHeader("Cache-Control", "no-store"));
  }
  void TearDown() override {
    if (app_.pid() > 0) app_.endCleanly();
    AccessibleNetworkTest::TearDown();
  }
  const char* appearance() const { return GetParam() ? "dark" : "light"; }

  // The window at `width` x `height`; false when it does not get there.
  bool sized(int width, int height) {
    run({"/usr/bin/xdotool", "windowsize", app_.window(), std::to_string(width), std::to_string(height)});
    return waitFor([&] { return windowSize(app_.window()) == std::make_pair(width, height); }, 10s);
  }

  // The page in the window as it lies now, photographed as `name`: no ink
  // in the band of the pills but theirs, the mark whole inside the view.
  void looksRight(const std::string& name) {
    SCOPED_TRACE(name);
    pause(800ms);  // the page lays itself out for its new size
    const Geometry window = geometryOf(app_.window());
    const auto view = placeOf(app_.pid(), window, "filler", "WebKitWebView");
    const auto home = placeOf(app_.pid(), window, "push button", "主页");
    const auto ai = placeOf(app_.pid(), window, "push button", "点点");
    ASSERT_TRUE(view && home && ai) << "no web view or pills in the accessibility tree";
    const Image shot = capture(buildDir() / "screenshots" / ("app-home-bars-" + name + ".png"), window);
    ASSERT_FALSE(shot.empty());
    // The shot starts at the window's corner.
    const auto local = [&](Area area) {
      return Area{area.left - window.x, area.top - window.y, area.right - window.x, area.bottom - window.y};
    };
    const Area page = local(*view), pills[] = {local(*home).grown(2), local(*ai).grown(2)};
    EXPECT_LT(page.bottom - page.top, 400) << "the bars do not show";

    // From the pills' top to the foot of the view, across its width but for
    // the window's frame and the overlay scroll bar: only the pills.
    // Centred parts of the page would show in the gap between them.
    int inked = 0;
    std::string first;
    for (int y = pills[0].top; y < page.bottom - 2; ++y) {
      for (int x = page.left + 6; x < page.right - 16; ++x) {
        if (pills[0].contains(x, y) || pills[1].contains(x, y) || !ink(shot, x, y)) continue;
        if (!inked++) first = std::to_string(x - page.left) + "," + std::to_string(y - page.top);
      }
    }
    EXPECT_EQ(inked, 0) << "the page shows under the pills, first at " << first << " in the view";

    // The mark: the first run of red rows from the top of the view (the
    // search form's ring comes later), a square whole inside the view.
    const auto red = [&](int x, int y) {
      const unsigned char* p = shot.at(x, y);
      return p[0] > 200 && p[1] < 110 && p[2] < 150;
    };
    int left = page.right, right = page.left, top = -1, bottom = -1;
    for (int y = page.top; y < pills[0].top && bottom < 0; ++y) {
      bool any = false;
      for (int x = page.left; x < page.right; ++x) {
        if (!red(x, y)) continue;
        any = true;
        left = std::min(left, x), right = std::max(right, x + 1);
      }
      if (any && top < 0) top = y;
      if (!any && top >= 0) bottom = y;
    }
    ASSERT_GE(top, 0) << "no mark";
    EXPECT_GT(top, page.top) << "the mark is cut off at the top";
    EXPECT_GT(bottom - top, 20) << "the mark is cut off";
    EXPECT_NEAR(right - left, bottom - top, 3) << "the mark is not whole";
  }

  // Scrolls the page under the pointer by `clicks` wheel clicks (down when positive).
  void scroll(int clicks) {
    const Geometry window = geometryOf(app_.window());
    const auto view = placeOf(app_.pid(), window, "filler", "WebKitWebView");
    ASSERT_TRUE(view);
    run({"/usr/bin/xdotool", "mousemove", std::to_string(view->left + 30), std::to_string(view->top + 30),
         "click", "--repeat", std::to_string(std::abs(clicks)), "--delay", "40", clicks > 0 ? "5" : "4"});
  }

  AppProcess app_;
};

TEST_P(HomeUnderBars, ThePageSharesTheViewWithThePillsAtEachModesMinimum) {
  if (GetParam())
    app_.user().dir().writeFile("config/Marrowfinch/user-defaults.json",
                                "{\"MarrowfinchWindowState.v1\":{\"readingTheme\":\"dark\"}}");
  // A note link typed into the home page's field while the service is away:
  // the failure bar over the home page, and the find bar opened for the note.
  ASSERT_TRUE(app_.showHome()) << app_.log();
  pause(1500ms);
  serviceBecomes(Service::nothingListens);
  run({"/usr/bin/xdotool", "type", "--delay", "40", note});
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return count(app_.log(), "Marrowfinch page failed: network " + note) > 0; }, 60s))
      << app_.log();
  pause(1000ms);
  keys({"ctrl+f"});
  pause(500ms);
  run({"/usr/bin/xdotool", "type", "--delay", "40", "zzz"});
  const Geometry shown = geometryOf(app_.window());
  ASSERT_TRUE(placeOf(app_.pid(), shown, "push button", "更多恢复选项")) << "no failure bar";
  ASSERT_TRUE(placeOf(app_.pid(), shown, "push button", "关闭查找")) << "no find bar";

  struct Mode {
    const char* name;
    int width, height;  // the mode's minimum
  };
  for (const Mode& mode : {Mode{"standard", 760, 600}, Mode{"small", 400, 480}}) {
    SCOPED_TRACE(mode.name);
    if (std::string(mode.name) == "small") {
      keys({"ctrl+shift+m"});
      ASSERT_TRUE(waitFor([&] { return windowSize(app_.window()).first < 700; }, 10s));
      pause(800ms);
    }
    ASSERT_TRUE(sized(mode.width, mode.height))
        << windowSize(app_.window()).first << "x" << windowSize(app_.window()).second;
    const std::string name = std::string(mode.name) + "-" + appearance();
    looksRight(name);
    scroll(10);
    looksRight(name + "-end");
    scroll(-10);
    // The recovery menu, opened as a person opens it, for a person to look at.
    const Geometry window = geometryOf(app_.window());
    const auto dots = placeOf(app_.pid(), window, "push button", "更多恢复选项");
    ASSERT_TRUE(dots) << "no recovery menu button";
    run({"/usr/bin/xdotool", "mousemove", std::to_string((dots->left + dots->right) / 2),
         std::to_string((dots->top + dots->bottom) / 2), "click", "1"});
    pause(800ms);
    // A pop-up may reach past the window's edge, as it does from the trailing buttons.
    capture(buildDir() / "screenshots" / ("app-failure-menu-" + name + ".png"),
            Geometry{window.x, window.y, window.width + 200, window.height});
    keys({"Escape"});
    pause(300ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, HomeUnderBars, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace mrf::apptest
