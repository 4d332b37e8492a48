// Find in note in a real WebKitWebView under Xvfb, on note pages served at the
// service's real host through the test proxy: a page without the reader gets
// WebKit's own find, a page with the injected reader answers itself.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "mrf/BuildConfig.h"
#include "platform/gui/WebView.h"
#include "store/LocalStore.h"
#include "tests/kit/KitTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/ServiceProxy.h"
#include "tests/workspace/WorkspaceFakes.h"
#include "web/WebScriptLibrary.h"
#include "workspace/WebKitViewPort.h"
#include "workspace/WorkspaceController.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;

// Served by the proxy and loaded by the port under the same host, so the request made by the load
// finds this response.
const std::string kNotePath = "/explore/64a1b2c3d4e5f60718293a4b";

// Parameterised on whether the reader scripts are installed: false exercises the view's own find,
// true the injected reader's answer.
class NativeFindTest : public ::testing::TestWithParam<bool> {
 protected:
  bool withReader() const { return GetParam(); }

  // Order matters: the proxy must configure the session, and the scripts must be in the manager,
  // before the web view is built, because both are handed to it as construction properties.
  void SetUp() override {
    kittest::prepareKit();
    // Baseline of problems logged so far; TearDown compares against it, so any problem logged
    // during the test fails it.
    problems = kittest::loggedProblems();
    const auto root = test::resourcePath("Web");
    const Json metadata = json::parse(test::readFile(root / "app-metadata.json"));
    store = std::make_shared<LocalStore>(dir / "settings.json", metadata);
    session = webkit_network_session_new_ephemeral();
    proxy.configure(session);
    manager = webkit_user_content_manager_new();
    if (withReader()) {
      WebScriptLibrary library(root, metadata, focusWorldName);
      // Only the reader variant installs scripts, started enabled and with the sidebar collapsed.
      library.install(manager, false, Json{{"startupSettings", {{"enabled", true}}}, {"sidebarCollapsed", true}});
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", manager, nullptr));
    web = std::make_shared<gui::WebView>(view, Clock::system());
    port = std::make_shared<WebKitViewPort>(web);
    WorkspaceEnvironment environment;
    environment.resourceFolder = test::resourcePath(".");
    // All callbacks are no-ops; these tests only drive find and read its widgets.
    controller = std::make_unique<WorkspaceController>(
        port, store, [](const Json&) {}, [] {}, [](const std::string&) {}, [] { return Json::object(); },
        [](const Json&) {}, [](bool) {}, environment);
    window.set_default_size(900, 640);
    window.set_child(controller->root);
    controller->setSmallWindow(false, 900, false);
    kittest::showAndSettle(window);
  }

  // The controller is shut down and detached from the window before the objects it uses are
  // released, and the test's own references to manager and session are dropped last; the short run
  // lets pending main-loop work finish before the problem count is checked.
  void TearDown() override {
    controller->shutdown();
    window.unset_child();
    controller.reset();
    port.reset();
    web.reset();
    window.hide();
    g_object_unref(manager);
    g_object_unref(session);
    test::runFor(50ms);
    EXPECT_EQ(kittest::loggedProblems(), problems);
  }

  void loadNote() {
    // The note holds "抹茶" in two paragraphs, so a reader counting matches finds two; the third
    // paragraph is escaped markup that is only text.
    proxy.server().serve(build::webHost, kNotePath,
                         test::HttpResponse::html("<!doctype html><meta charset=utf-8><title>笔记</title>"
                                                  "<div id='noteContainer'><p>抹茶拿铁的做法</p><p>再来一杯抹茶</p>"
                                                  "<p>&lt;script&gt; 不是脚本</p></div>"));
    port->load(Url::parse(std::string("https://") + build::webHost + kNotePath).value());
    ASSERT_TRUE(test::runUntil([&] { return !port->isLoading() && port->url(); }, 30s));
    // Set directly because the variant without the reader has nothing on the page to report it.
    controller->session.page = WorkspacePage::note;
  }

  std::string findFor(const std::string& query) {
    // The status changes only when an answer arrives: clear it so the wait
    // below is for this query's answer, not the previous one's.
    controller->findStatus.set_text("");
    controller->findField.set_text(query);
    // The ID is read after the request; checking it again after the extra 100 ms fails the test if
    // another find started while this answer settled.
    controller->findNext();
    const auto before = controller->findID;
    // An empty query would never set a status, so the wait ends at once for it.
    test::runUntil([&] { return !controller->findStatus.get_text().empty() || query.empty(); }, 10s);
    test::runFor(100ms);
    EXPECT_EQ(controller->findID, before);
    return controller->findStatus.get_text();
  }

  test::TempDir dir;
  test::ServiceProxy proxy;
  WebKitNetworkSession* session = nullptr;
  WebKitUserContentManager* manager = nullptr;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<gui::WebView> web;
  std::shared_ptr<WebKitViewPort> port;
  Gtk::Window window;
  std::unique_ptr<WorkspaceController> controller;
  int problems = 0;
};

TEST_P(NativeFindTest, FindsTextOnTheNoteAndClearsOnClose) {
  loadNote();
  auto& c = *controller;
  c.showFind();
  ASSERT_TRUE(c.findBar.get_visible());
  // Two occurrences of the query: the reader's status starts with "1 / 2", the first of two
  // matches.
  const std::string found = findFor("抹茶");
  const std::string missing = findFor("不存在的词语");
  // Closes a string literal and sets the title; if the query were run as script text the title
  // check below would see it.
  const std::string hostile = findFor("\"); document.title='x'; (\"\u2028");
  if (withReader()) {
    EXPECT_FALSE(c.findUsedNative) << "the page's reader answered";
    // rfind at position 0 is a prefix test: the status may carry more after the count.
    EXPECT_EQ(found.rfind("1 / 2", 0), 0u) << found;
    // The reader may answer either of two not-found wordings.
    EXPECT_TRUE(missing == "未找到" || missing == "范围内未找到") << missing;
  } else {
    EXPECT_TRUE(c.findUsedNative) << "no reader: the view's own find";
    EXPECT_EQ(found, "已定位");
    EXPECT_EQ(missing, "未找到");
  }
  EXPECT_NE(hostile, "");
  const char* title = webkit_web_view_get_title(web->get());
  EXPECT_STREQ(title, "笔记") << "the query never ran as script";

  // Closing hides the bar, resets which find was used and clears the status, so the next find
  // starts clean.
  c.closeFind();
  EXPECT_FALSE(c.findBar.get_visible());
  EXPECT_FALSE(c.findUsedNative);
  EXPECT_EQ(c.findStatus.get_text().raw(), "");
  test::runFor(200ms);
}

// The name generator turns the Boolean into readable test names.
INSTANTIATE_TEST_SUITE_P(Pages, NativeFindTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "withReader" : "withoutReader"; });

}  // namespace
}  // namespace mrf
