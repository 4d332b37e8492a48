// The media-download bubble: texts and buttons per status, the hide countdown
// held by hover and keyboard focus, reveal, cancel, the video requests and the
// video context menu; the file manager call over the session bus.
#include <cmath>
#include <fstream>
#include <limits>

#include "platform/FileManager.h"
#include "tests/workspace/WorkspaceHarness.h"

namespace mrf {
namespace {

using test::WorkspaceHarness;

// Adds a helper that writes a one-byte "笔记.mp4" into a folder under the harness's temporary
// directory and returns its path, for statuses that need a saved file.
class MediaFeedbackTest : public WorkspaceHarness {
 protected:
  std::filesystem::path savedFile(const std::string& folder = "下载") {
    std::filesystem::create_directories(dir / folder);
    auto file = dir / folder / "笔记.mp4";
    std::ofstream(file) << "x";
    return file;
  }
};

// The first six fields are the arguments to showDownload; the rest are what the bubble should show
// for them.
struct StatusCase {
  std::string title, detail;
  bool file, busy;
  std::optional<std::string> progress;
  bool cancellable;
  // expected
  std::string shownTitle;
  bool detailShown;
  std::string detailText;
  bool revealShown, dismissEnabled;
  std::string dismissText;
  bool spinnerShown;
};

TEST_F(MediaFeedbackTest, EachStatusSetsTitleDetailButtonsAndSpinner) {
  const auto file = savedFile("我的下载");
  // Busy statuses show a generic "正在保存…" or "正在下载…" title, and progress text, when given, replaces
  // the detail line; a saved status names the file's folder in its title; the dismiss button
  // cancels when busy and cancellable, is disabled when busy and not cancellable, and otherwise
  // closes the bubble.
  const std::vector<StatusCase> cases = {
      {"正在检查文件…", "", false, true, "32%", true, "正在保存…", true, "32%", false, true, "取消下载", true},
      {"正在保存文件…", "", false, true, std::nullopt, false, "正在保存…", false, "", false, false, "正在保存文件",
       true},
      {"正在获取视频地址", "稍候", false, true, std::nullopt, true, "正在下载…", false, "稍候", false, true, "取消下载",
       true},
      {"正在下载视频", "", false, true, "1.2 MB / 4 MB", true, "正在下载…", true, "1.2 MB / 4 MB", false, true,
       "取消下载", true},
      {"已保存", "笔记.mp4", true, false, std::nullopt, true, "已保存到「我的下载」", false, "笔记.mp4", true, true,
       "关闭下载提示", false},
      {"下载失败", "网络中断，请重试。", false, false, std::nullopt, true, "下载失败", true, "网络中断，请重试。", false,
       true, "关闭下载提示", false},
      {"已取消", "", false, false, std::nullopt, true, "已取消", false, "", false, true, "关闭下载提示", false},
  };
  auto& c = *controller;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.title + " busy=" + std::to_string(k.busy) + " file=" + std::to_string(k.file));
    c.showDownload(k.title, k.detail, k.file ? std::optional(file) : std::nullopt, k.busy, k.progress, k.cancellable);
    EXPECT_TRUE(c.downloadBanner.get_visible());
    EXPECT_EQ(c.downloadTitle.get_text().raw(), k.shownTitle);
    // The full status title and detail, joined by a newline even when the detail is empty, go into
    // the tooltips of both the title and the banner.
    EXPECT_EQ(c.downloadTitle.get_tooltip_text().raw(), k.title + "\n" + k.detail);
    EXPECT_EQ(c.downloadBanner.get_tooltip_text().raw(), k.title + "\n" + k.detail);
    EXPECT_EQ(c.downloadDetail.get_visible(), k.detailShown);
    EXPECT_EQ(c.downloadDetail.get_text().raw(), k.detailText);
    EXPECT_EQ(c.downloadReveal.get_visible(), k.revealShown);
    EXPECT_EQ(c.downloadDismiss.isEnabled(), k.dismissEnabled);
    EXPECT_EQ(c.downloadDismiss.get_tooltip_text().raw(), k.dismissText);
    EXPECT_EQ(c.downloadDismiss.accessibilityLabel().raw(), k.dismissText);
    EXPECT_EQ(c.downloadSpinner.get_visible(), k.spinnerShown);
    // The spinner is shown and spinning only while the status is busy.
    EXPECT_EQ(c.downloadSpinner.get_spinning(), k.spinnerShown);
  }
  EXPECT_EQ(c.downloadReveal.title().raw(), "在文件管理器中显示");
}

// A busy status starts no timer at all; a saved status hides between 6.9 and 7.1 s, and a failure
// message between 8.9 and 9.1 s.
TEST_F(MediaFeedbackTest, BubbleHidesSevenSecondsAfterASaveNineAfterAMessageNeverWhileBusy) {
  auto& c = *controller;
  c.showDownload("正在下载视频", "", std::nullopt, true, "10%", true);
  clock.advance(60);
  EXPECT_TRUE(c.downloadBanner.get_visible()) << "busy statuses never hide";
  EXPECT_EQ(clock.pendingTimers(), 0u);

  c.showDownload("已保存", "", savedFile(), false, std::nullopt, true);
  clock.advance(6.9);
  EXPECT_TRUE(c.downloadBanner.get_visible());
  clock.advance(0.2);
  EXPECT_FALSE(c.downloadBanner.get_visible());

  c.showDownload("下载失败", "网络中断", std::nullopt, false, std::nullopt, true);
  clock.advance(8.9);
  EXPECT_TRUE(c.downloadBanner.get_visible());
  clock.advance(0.2);
  EXPECT_FALSE(c.downloadBanner.get_visible());

  // Only the hidden-to-shown change is announced, and every hide.
  std::vector<bool> visible;
  // The saved status arrives while the bubble is already visible, so it sends no feedback command;
  // this gives true, false, true, false over the three statuses.
  for (const auto& command : commands("mediaFeedback")) visible.push_back(command["visible"].get<bool>());
  EXPECT_EQ(visible, (std::vector<bool>{true, false, true, false}));
}

TEST_F(MediaFeedbackTest, HoverAndKeyboardFocusHoldTheCountdown) {
  show();
  auto& c = *controller;
  c.showDownload("下载失败", "网络中断", std::nullopt, false, std::nullopt, true);
  // Hover stops the countdown after 5 of its 9 seconds have passed; leaving the bubble starts a
  // full 9-second delay rather than resuming the 4 that were left.
  clock.advance(5);
  c.downloadBanner.mouseEntered();
  clock.advance(30);
  EXPECT_TRUE(c.downloadBanner.get_visible()) << "the pointer holds the bubble";
  c.downloadBanner.mouseExited();
  clock.advance(8.9);
  EXPECT_TRUE(c.downloadBanner.get_visible()) << "leaving starts a full new delay";
  clock.advance(0.2);
  EXPECT_FALSE(c.downloadBanner.get_visible());

  // A status that arrives while the pointer is inside starts no countdown.
  c.downloadBanner.mouseEntered();
  c.showDownload("下载失败", "网络中断", std::nullopt, false, std::nullopt, true);
  // A status arriving while the pointer is inside starts no countdown; the exit that follows
  // starts one.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  c.downloadBanner.mouseExited();

  // Keyboard focus on a button of the bubble restarts the delay when it ends.
  c.showDownload("已保存", "", savedFile(), false, std::nullopt, true);
  kittest::settle();
  // While the dismiss button has keyboard focus, 7.1 s pass without hiding; once focus leaves, a
  // full saved-status delay of 7 s runs again.
  ASSERT_TRUE(c.downloadDismiss.grab_focus());
  clock.advance(7.1);
  EXPECT_TRUE(c.downloadBanner.get_visible());
  window.unset_focus();
  clock.advance(7.1);
  EXPECT_FALSE(c.downloadBanner.get_visible());
}

TEST_F(MediaFeedbackTest, DismissClosesCancelsOrDoesNothing) {
  auto& c = *controller;
  c.showDownload("正在下载视频", "", std::nullopt, true, std::nullopt, true);
  // On a busy, cancellable download, dismiss sends "cancel" and leaves the bubble shown for the
  // cancelled status that follows.
  c.dismissDownload();
  EXPECT_EQ(shell.mediaActions, (std::vector<std::string>{"cancel"}));
  EXPECT_TRUE(c.downloadBanner.get_visible());

  c.showDownload("正在保存文件…", "", std::nullopt, true, std::nullopt, false);
  c.dismissDownload();
  EXPECT_EQ(shell.mediaActions.size(), 1u) << "a download that cannot be cancelled";

  // On a finished status, dismiss hides the bubble and leaves no countdown pending.
  c.showDownload("已取消", "", std::nullopt, false, std::nullopt, true);
  c.dismissDownload();
  EXPECT_FALSE(c.downloadBanner.get_visible());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(MediaFeedbackTest, RevealShowsTheLatestSavedFileOrSaysItMoved) {
  auto& c = *controller;
  // With no saved file yet, reveal asks the file manager nothing.
  c.revealDownload();
  EXPECT_TRUE(revealed.empty()) << "nothing saved yet";

  const auto file = savedFile();
  c.showDownload("已保存", "", file, false, std::nullopt, true);
  c.showDownload("下载失败", "网络中断", std::nullopt, false, std::nullopt, true);
  c.revealDownload();
  ASSERT_EQ(revealed.size(), 1u);
  // A later failure status does not forget the last saved file.
  EXPECT_EQ(revealed[0], file) << "the last saved file survives later statuses";

  std::filesystem::remove(file);
  // Once that file is gone, reveal makes no call, says the file moved, points to the more menu,
  // and hides the reveal button.
  c.revealDownload();
  EXPECT_EQ(revealed.size(), 1u);
  EXPECT_EQ(c.downloadTitle.get_text().raw(), "文件已被移动");
  EXPECT_EQ(c.downloadDetail.get_text().raw(), "可通过更多菜单打开下载文件夹。");
  EXPECT_FALSE(c.downloadReveal.get_visible());
}

TEST_F(MediaFeedbackTest, VideoRequestsOnlyOnAShownVideoNote) {
  auto& c = *controller;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"video note", [] {}, true},
      {"not a note", [&] { c.session.page = WorkspacePage::account; }, false},
      {"image note", [&] { c.pageMediaKind = "image"; }, false},
      {"search editor open", [&] { c.searchPage.set_visible(true); }, false},
      {"login wall", [&] { c.pageLoginVisible = true; }, false},
      {"download running", [&] { c.downloadBusy = true; }, false},
  };
  // Each case starts from a video note with the editor hidden, no login wall and no download
  // running, then changes one condition; only the unchanged baseline sends "video".
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    onNote();
    c.pageMediaKind = "video";
    c.searchPage.set_visible(false);
    c.pageLoginVisible = false;
    c.downloadBusy = false;
    k.arrange();
    shell.mediaActions.clear();
    c.downloadVideo();
    EXPECT_EQ(shell.mediaActions, k.sent ? std::vector<std::string>{"video"} : std::vector<std::string>{});
  }
}

TEST_F(MediaFeedbackTest, VideoContextMenuChecksItsPointAndOffersDownloadAndCopy) {
  show();
  auto& c = *controller;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  onNote();
  // NaN, infinity and values just outside 0 to 1 are refused, so the point is a fraction of the
  // web view that must be finite and within its edges.
  for (auto [x, y] : std::vector<std::pair<double, double>>{{nan, 0.5}, {0.5, inf}, {-0.01, 0.5}, {0.5, 1.01}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    c.showVideoContextMenu(x, y);
    EXPECT_TRUE(!c.menus() || !c.menus()->video.shown());
  }
  c.session.page = WorkspacePage::account;
  c.showVideoContextMenu(0.5, 0.5);
  EXPECT_TRUE(!c.menus() || !c.menus()->video.shown());

  onNote();
  c.downloadBusy = true;
  // A point on the top edge (y of 0) is accepted, and while a download runs the download item is
  // shown but disabled.
  c.showVideoContextMenu(0.5, 0);
  ASSERT_TRUE(c.menus());
  auto& menu = c.menus()->video;
  EXPECT_TRUE(menu.shown());
  EXPECT_EQ(menu.title(), "视频");
  ASSERT_EQ(menu.items().size(), 2u);
  EXPECT_EQ(menu.items()[0].title, "下载视频");
  EXPECT_FALSE(menu.items()[0].enabled) << "no second download while one runs";
  EXPECT_EQ(menu.items()[1].title, "复制笔记链接");
  // The point: the top edge of the web view, in the middle.
  Gdk::Rectangle at;
  ASSERT_TRUE(menu.popover().get_pointing_to(at));
  double px = 0, py = 0;
  // (0.5, 0) maps to the middle of the web view's top edge, translated into root coordinates and
  // rounded, where the popover must point.
  ASSERT_TRUE(page->widget().translate_coordinates(c.root, page->widget().get_width() / 2.0, 0, px, py));
  EXPECT_EQ(at.get_x(), std::lround(px));
  EXPECT_EQ(at.get_y(), std::lround(py));

  menu.popdown();
  // activate still runs an item after the menu has closed.
  EXPECT_TRUE(menu.activate("copyLink")) << "an item still runs after the menu closed";
  EXPECT_EQ(clipboardText(), test::noteUrl().toString());

  c.downloadBusy = false;
  c.pageMediaKind = "video";
  c.showVideoContextMenu(0.5, 0.5);
  EXPECT_TRUE(menu.activate("download"));
  EXPECT_EQ(shell.mediaActions, (std::vector<std::string>{"video"}));
}

// A file manager on the private session bus that records what it is asked to show.
class FakeFileManager {
 public:
  // Publishes a ShowItems method that takes a list of URIs and a startup string, at the file
  // manager's object path and bus name, then runs the loop for 200 ms so the name is owned before
  // the test calls it.
  FakeFileManager() {
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
          if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            // The "&s" formats borrow strings from the message; push_back copies each URI into
            // shown before the variant goes away.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const char* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) static_cast<FakeFileManager*>(self)->shown.push_back(uri);
            g_variant_iter_free(uris);
          }
          // Every method call gets an empty reply, whether or not it was ShowItems.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
    test::runFor(std::chrono::milliseconds(200));
  }
  ~FakeFileManager() {
    // The name is released first, then the object unregistered and the connection and
    // introspection data freed; 100 ms of loop time lets the bus see the release before the next
    // check.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
    test::runFor(std::chrono::milliseconds(100));
  }
  std::vector<std::string> shown;

 private:
  GDBusNodeInfo* info_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// The folder name holds a space and Chinese characters and the file name holds a space, so both
// the URI escaping and the plain display name are exercised.
TEST(FileManager, ShowsTheItemOverTheSessionBusElseOpensItsFolder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "保存 的");
  const auto file = dir / "保存 的" / "a b.jpg";
  std::ofstream(file) << "x";

  std::vector<std::string> folders;
  std::optional<bool> answer;
  {
    FakeFileManager manager;
    // With the fake on the bus, the callback reports true, the fake received exactly the file's
    // URI, and the folder fallback never ran.
    filemanager::showItem(
        file, [&](bool shown) { answer = shown; }, [&](const std::string& uri) { folders.push_back(uri); });
    test::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(5));
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(manager.shown, (std::vector<std::string>{filemanager::fileUri(file)}));
    EXPECT_TRUE(folders.empty());
  }
  // No file manager on the bus (no activatable services): the folder is opened.
  answer.reset();
  // With the fake gone, the call reports false and opens the containing folder's URI instead; it
  // gets up to 15 s because the failing bus call can take a while to settle.
  filemanager::showItem(
      file, [&](bool shown) { answer = shown; }, [&](const std::string& uri) { folders.push_back(uri); });
  test::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(15));
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(folders, (std::vector<std::string>{filemanager::fileUri(dir / "保存 的")}));
  EXPECT_NE(folders.at(0).find("%20"), std::string::npos) << "a URI, escaped";
  EXPECT_EQ(filemanager::displayName(dir / "保存 的"), "保存 的");
}

}  // namespace
}  // namespace mrf
