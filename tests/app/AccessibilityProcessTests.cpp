// What a screen reader hears from the real application and where the keyboard
// reaches: its accessibility tree read through AT-SPI, driven by real key
// presses, on the home page, in the failure bar, on a note page of the
// service's fixture and in the software-update window.
#include "tests/app/AccessibleNetworkTest.h"

#include <algorithm>
#include <set>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

const std::string note = "https://www.xiaohongshu.com/explore/0123456789abcdef01234567";
const std::string media = "/notes/0123456789abcdef01234567.jpg";

// A kit widget that GTK would name by its type.
bool typeName(const std::string& name) {
  for (const char* prefix : {"gtkmm__", "Gtk", "Mrf", "WebKit"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

bool isButton(const atspi::Node& node) { return node.role.find("button") != std::string::npos; }

// Buttons of every window of `app` that have no name of their own.
std::vector<std::string> unnamedButtons(pid_t app) {
  std::vector<std::string> found;
  for (const auto& window : atspi::tree(app))
    for (const auto& node : window.nodes)
      if ((isButton(node) || node.has("focusable")) && (node.name.empty() || typeName(node.name)))
        found.push_back(window.name + ": " + node.role + " \"" + node.name + "\"");
  return found;
}

// The one object of the main window with that name; an empty node when there is none or several.
atspi::Node control(pid_t app, const std::string& name) {
  for (const auto& window : atspi::tree(app)) {
    if (window.name != "Marrowfinch") continue;
    std::vector<atspi::Node> matches;
    for (const auto& node : window.nodes)
      if (node.name == name) matches.push_back(node);
    if (matches.size() == 1) return matches.front();
  }
  return {};
}

// A control as a screen reader announces it: name, role, description (where
// the value goes) and whether it reads as pressed.
struct Heard {
  std::string name, role, description;
  bool pressed = false;
};

void expectHeard(pid_t app, const std::vector<Heard>& table) {
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const atspi::Node node = control(app, row.name);
    EXPECT_EQ(node.role, row.role);
    EXPECT_EQ(node.description, row.description);
    EXPECT_EQ(node.has("pressed"), row.pressed);
  }
}

// Presses `key` up to `presses` times; the names of the objects that took the
// focus, in order (the web view as "WebKitWebView").
std::vector<std::string> focusWalk(pid_t app, const std::string& key, int presses) {
  atspi::Events events(app, {"object:state-changed:focused"});
  EXPECT_TRUE(events.ready());
  for (int i = 0; i < presses; ++i) keys({key}, 150ms);
  pause(1000ms);
  std::vector<std::string> order;
  for (const auto& event : events.received())
    if (event.event == "object:state-changed:focused" && event.has("focused")) order.push_back(event.name);
  return order;
}

// Tab forwards and backwards: every control in `natives` takes the focus,
// focus goes back into the web view after them, and only a focusable native
// control or the web view ever has it.
void expectTabReaches(pid_t app, const std::vector<std::string>& natives, int presses) {
  for (const std::string key : {"Tab", "shift+Tab"}) {
    SCOPED_TRACE(key);
    const auto order = focusWalk(app, key, presses);
    for (const auto& name : natives)
      EXPECT_NE(std::find(order.begin(), order.end(), name), order.end()) << name << " never focused";
    // Out of the web view and back in again.
    const auto out = std::find_if(order.begin(), order.end(), [](const auto& n) { return n != "WebKitWebView"; });
    EXPECT_NE(std::find(out, order.end(), "WebKitWebView"), order.end()) << "focus never came back to the page";
    for (const auto& name : order) EXPECT_FALSE(name.empty()) << "an unnamed object took the focus";
  }
}

std::string namesOf(const std::vector<atspi::Node>& events) {
  std::string names;
  for (const auto& event : events) names += "\"" + event.name + "\" ";
  return names;
}

class Accessibility : public AccessibleNetworkTest {
 protected:
  void TearDown() override {
    if (app_ > 0) endCleanly(app_, log_);
    AccessibleNetworkTest::TearDown();
  }

  void home() {
    window_ = showHome(user_, log_, app_);
    ASSERT_FALSE(window_.empty()) << contents(log_);
    pause(1500ms);
  }

  // Focus on the control named `name` by Tab, then Space on it.
  void press(const std::string& name) {
    for (int i = 0; i < 40; ++i) {
      const auto focused = atspi::focused(app_);
      if (focused && focused->name == name) {
        keys({"space"});
        pause(800ms);
        return;
      }
      keys({"Tab"});
      pause(150ms);
    }
    ADD_FAILURE() << name << " never took the focus";
  }

  User user_;
  fs::path log_ = user_.path("app.log");
  pid_t app_ = -1;
  std::string window_;
};

TEST_F(Accessibility, HeaderAndFooterReadTheirLabelsValuesAndStatesOnHomeAndWhenPinned) {
  home();
  const std::vector<Heard> home = {
      {"搜索首页", "push button", "搜索首页"},
      {"专注控制：智能专注中", "push button", "智能专注中 · 打开专注控制"},
      {"窗口置顶", "push button", "未置顶"},
      {"更多操作", "push button", "更多操作"},
      {"打开搜索", "push button", "打开搜索（Ctrl+L）"},
      {"主页", "push button", "当前页面", true},
  };
  expectHeard(app_, home);
  EXPECT_EQ(unnamedButtons(app_), std::vector<std::string>{});

  // Pinned by the keyboard alone, then back.
  press("窗口置顶");
  expectHeard(app_, {{"取消窗口置顶", "push button", "已置顶", true}});
  press("取消窗口置顶");
  expectHeard(app_, {{"窗口置顶", "push button", "未置顶"}});
}

TEST_F(Accessibility, TabLeavesTheHomePageForEveryNativeControlAndComesBack) {
  home();
  expectTabReaches(app_, {"搜索首页", "专注控制：智能专注中", "小窗模式", "窗口置顶", "更多操作", "打开搜索", "主页"},
                   40);
}

TEST_F(Accessibility, TheFailureBarIsNamedAndReachedByTab) {
  home();
  serviceBecomes(Service::nothingListens);
  // The local home page's search field has the focus.
  run({"/usr/bin/xdotool", "type", "--delay", "40", "tea"});
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return !control(app_, "重试").role.empty(); }, 90s)) << contents(log_);
  pause(1000ms);
  expectHeard(app_, {{"重试", "push button", ""}, {"更多恢复选项", "push button", "更多恢复选项"}});
  EXPECT_EQ(unnamedButtons(app_), std::vector<std::string>{});
  expectTabReaches(app_, {"重试", "在浏览器打开", "更多恢复选项", "收起提示", "搜索首页", "打开搜索"}, 40);
}

TEST_F(Accessibility, ANotePageAnnouncesTheDownloadStatusAndTheFindStatus) {
  // A note whose page is a link to its image and a line to find; the image
  // never finishes arriving, so the save stays busy.
  server().serve("www.xiaohongshu.com", "/explore/0123456789abcdef01234567",
                 test::HttpResponse::html("<!doctype html><meta charset=utf-8><title>乌龙茶 - 小红书</title>"
                                          "<body style=margin:0><p>乌龙茶的香气</p>"
                                          "<a href='https://sns-img-qc.xhscdn.com" + media +
                                          "' style='display:block;width:100vw;height:80vh;background:#c44'>图</a>"));
  server().serve("sns-img-qc.xhscdn.com", media, test::HttpResponse::stalled());
  window_ = showPage(user_, log_, app_, note);
  ASSERT_FALSE(window_.empty()) << contents(log_);
  pause(1500ms);

  // The save starts: the bubble says so, its button cancels.
  run({"/usr/bin/xdotool", "mousemove", "--window", window_, "400", "500", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return server().requestCount(media) == 1; }, 20s)) << contents(log_);
  ASSERT_TRUE(waitFor([&] { return !control(app_, "取消下载").role.empty(); }, 10s)) << contents(log_);
  expectHeard(app_, {{"取消下载", "push button", "取消下载"}});
  EXPECT_EQ(unnamedButtons(app_), std::vector<std::string>{});

  {
    atspi::Events events(app_, {"object:property-change:accessible-name"});
    ASSERT_TRUE(events.ready());
    keys({"ctrl+f"});
    pause(800ms);
    const auto field = atspi::focused(app_);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->name, "查找笔记文字");
    run({"/usr/bin/xdotool", "type", "--delay", "60", "乌龙"});
    pause(1500ms);
    const auto received = events.received();
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const auto& e) {
      return e.name == "1 / 1" || e.name == "已定位";
    })) << "the find status was not announced: " << namesOf(received);
  }
  expectTabReaches(app_, {"查找笔记文字", "上一处", "下一处", "关闭查找", "取消下载"}, 40);

  // The save fails (its server goes away): the new status is announced.
  atspi::Events events(app_, {"object:property-change:accessible-name"});
  ASSERT_TRUE(events.ready());
  stopServer();
  ASSERT_TRUE(waitFor([&] { return !control(app_, "关闭下载提示").role.empty(); }, 20s)) << contents(log_);
  pause(1000ms);
  const auto received = events.received();
  EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const auto& e) {
    return e.role == "label" && !e.name.empty() && e.name != "正在下载…" && e.name != "正在保存…";
  })) << "the download status was not announced: " << namesOf(received);
}

TEST_F(Accessibility, TheSoftwareUpdateWindowNamesEveryButton) {
  home();
  // F10 opens the menu bar on "Marrowfinch"; "检查更新…" is the third item from its end.
  menuKeys({"F10", "Up", "Up", "Up", "Return"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("软件更新").size() == 1; }, 10s)) << contents(log_);
  pause(3s);
  bool sawDisclosure = false;
  for (const auto& window : atspi::tree(app_))
    if (window.name == "软件更新")
      for (const auto& node : window.nodes) sawDisclosure |= node.name == "更新详情" && isButton(node);
  EXPECT_TRUE(sawDisclosure);
  EXPECT_EQ(unnamedButtons(app_), std::vector<std::string>{});
}

}  // namespace
}  // namespace mrf::apptest
