// The workspace around a real WebKitWebView under Xvfb, with the injected
// scripts installed and fixture pages of the service served at its real host
// names through the test proxy. A small shell of the test's own forwards the
// page reports, the navigation events and the process ends, and delivers the
// workspace's pushes as the application does (canonical JSON in script text).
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
using test::HttpResponse;

// The fixture pages are served at the service's real host, so the injected scripts treat them as
// its pages.
const std::string kHost = build::webHost;
const std::string kNoteId = "64a1b2c3d4e5f60718293a4b";
// Profile link put on pages; a page showing it and no login wall is reported as logged in.
const std::string kProfile = "/user/profile/0123456789abcdef01234567";

// Title and body go in unescaped, so callers pass markup.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><meta charset=utf-8><title>" + title + "</title><body style='margin:0;background:#fff'>" + body +
         "</body>";
}

// A note shown with its close button and a comment field (with or without a draft).
std::string notePage(const std::string& draft) {
  // Clicking the close button removes the container, which is how the page closes the note itself.
  return page("笔记 - 小红书",
              "<div id='noteContainer' style='width:400px;height:300px'>咖啡笔记"
              "<textarea id='content-textarea'>" + draft + "</textarea>"
              "<button class='close-circle' onclick=\"document.getElementById('noteContainer').remove()\">x</button>"
              "</div><a href='" + kProfile + "'>我</a>");
}

class ServicePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::prepareKit();
    const auto root = test::resourcePath("Web");
    const Json metadata = json::parse(test::readFile(root / "app-metadata.json"));
    store = std::make_shared<LocalStore>(dir / "settings.json", metadata);
    session_ = webkit_network_session_new_ephemeral();
    proxy.configure(session_);
    manager_ = webkit_user_content_manager_new();
    WebScriptLibrary library(root, metadata, focusWorldName);
    library.install(manager_, false, Json{{"startupSettings", {{"enabled", true}}}, {"sidebarCollapsed", true}});
    // The reply handler lives in the same script world as the injected scripts, and must exist
    // before they post reports.
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "marrowfinch",
                                                                                        focusWorldName));
    g_signal_connect(manager_, "script-message-with-reply-received::marrowfinch", G_CALLBACK(&ServicePageTest::onMessage),
                     this);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, "user-content-manager", manager_, nullptr));
    web = std::make_shared<gui::WebView>(view, Clock::system());
    port = std::make_shared<WebKitViewPort>(web);
    // Load events and process ends go to the controller as the application shell would forward
    // them.
    g_signal_connect(view, "load-changed", G_CALLBACK(&ServicePageTest::onLoadChanged), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&ServicePageTest::onTerminated), this);
    // Load failures are forwarded with their URI; the check covers failures arriving while the
    // controller is absent.
    web->setLoadFailedHandler([this](const PortableError& error, const std::string& uri) {
      if (controller) controller->failure(error, Url::parse(uri));
    });

    WorkspaceEnvironment environment;
    // A virtual clock, so the test sets how much time passes between process ends.
    environment.clock = &clock;
    environment.resourceFolder = test::resourcePath(".");
    environment.openExternal = [](const Url&) {};
    // The first callback is the push path: every payload is recorded and delivered into the page.
    controller = std::make_unique<WorkspaceController>(
        port, store, [this](const Json& payload) { deliver(payload); }, [] {}, [](const std::string&) {},
        [] { return Json::object(); }, [](const Json&) {}, [](bool) {}, environment);
    window.set_default_size(900, 700);
    window.set_child(controller->root);
    controller->setSmallWindow(false, 900, false);
    kittest::showAndSettle(window);
  }

  // The controller is shut down and released before the manager and session the view was built
  // with; the short run lets pending work finish.
  void TearDown() override {
    controller->shutdown();
    window.unset_child();
    controller.reset();
    port.reset();
    web.reset();
    g_object_unref(manager_);
    g_object_unref(session_);
    test::runFor(50ms);
  }

  // The shell's delivery: the payload as canonical JSON in script text.
  void deliver(const Json& payload) {
    sent.push_back(payload);
    // Optional chaining makes delivery a no-op on a page without the receiver; the result is
    // ignored.
    web->evaluate("window.__mrfMacReceive?.(" + json::canonical(payload) + ");", focusWorldName,
                  [](const gui::JavascriptResult&) {});
  }

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* me = static_cast<ServicePageTest*>(self);
    char* text = jsc_value_to_json(value, 0);
    // Text that does not parse becomes null Json, which fails the object check below.
    const Json body = text ? json::tryParse(text).value_or(Json()) : Json();
    g_free(text);
    // Only "page" messages with a payload become reports, and each is counted so tests can wait
    // for the first.
    if (body.is_object() && body.value("operation", "") == "page" && body.contains("payload") && me->controller) {
      ++me->reports;
      me->controller->report(body["payload"]);
    }
    // Every message is answered with null, whatever it held.
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* me = static_cast<ServicePageTest*>(self);
    if (!me->controller) return;
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // A missing URI is passed as no URL.
        me->controller->navigationStarted(uri ? Url::parse(uri) : std::nullopt);
        break;
      case WEBKIT_LOAD_COMMITTED:
        me->controller->navigationCommitted();
        break;
      case WEBKIT_LOAD_FINISHED:
        // Finished loads are counted so open() can tell a new load from an earlier one.
        ++me->finished;
        me->controller->navigationFinished();
        break;
      default:
        break;
    }
  }
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* me = static_cast<ServicePageTest*>(self);
    if (me->controller) me->controller->processTerminated();
  }

  Url web_(const std::string& path) const { return Url::parse("https://" + kHost + path).value(); }

  void open(const std::string& path) {
    const int before = finished;
    port->load(web_(path));
    // Both conditions are needed: not loading alone is already true before this load starts.
    ASSERT_TRUE(test::runUntil([&] { return finished > before && !port->isLoading(); }, 30s)) << path;
  }

  std::optional<ScriptResult> run(const std::string& body) {
    std::optional<ScriptResult> result;
    // Runs through the port, as the controller does; nullopt is returned if no answer comes within
    // 10 s.
    port->callAsyncFunction(body, Json::object(), [&](const ScriptResult& r) { result = r; });
    test::runUntil([&] { return result.has_value(); }, 10s);
    return result;
  }

  test::TempDir dir;
  test::VirtualClock clock;
  test::ServiceProxy proxy;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<gui::WebView> web;
  std::shared_ptr<WebKitViewPort> port;
  Gtk::Window window;
  std::unique_ptr<WorkspaceController> controller;
  // Every pushed payload, searched later for the scroll restoration.
  std::vector<Json> sent;
  int reports = 0;
  int finished = 0;

 private:
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
};

TEST_F(ServicePageTest, NoteWithADraftStaysOpen) {
  proxy.server().serve(kHost, "/explore/" + kNoteId, HttpResponse::html(notePage("还没发出的评论")));
  open("/explore/" + kNoteId);
  // The comment field holds text, so the page reports a draft on a note page.
  ASSERT_TRUE(test::runUntil([&] { return controller->pageHasDraft && controller->session.page == WorkspacePage::note; }, 10s));
  EXPECT_EQ(controller->pageTitle, "笔记 - 小红书");
  EXPECT_TRUE(controller->authenticated);  // the account entry shows, no login wall

  // Back asks the page, which refuses: the note holds unsent content.
  controller->back();
  ASSERT_TRUE(test::runUntil([&] { return controller->errorBar.get_visible(); }, 10s));
  EXPECT_EQ(controller->errorTitle.get_text(), "页面提示");
  EXPECT_EQ(controller->errorGuidance.get_text(), "请先处理笔记中未提交的内容，再关闭。");
  controller->dismissFailure();

  // Going home asks for drafts first and stays.
  controller->goHome();
  ASSERT_TRUE(test::runUntil([&] { return controller->errorBar.get_visible(); }, 10s));
  EXPECT_EQ(controller->errorGuidance.get_text(), "笔记里还有未提交的内容。处理后再返回结果或结束搜索。");
  EXPECT_EQ(port->url(), std::optional<Url>(web_("/explore/" + kNoteId)));

  // Once the draft is gone the page closes the note itself.
  auto cleared = run("document.getElementById('content-textarea').value = ''; return true;");
  ASSERT_TRUE(cleared && cleared->ok());
  // With the field empty, the page's close is accepted and answers "requested".
  auto closed = run("return window.__mrfMacBrowsing?.closeNote?.() ?? 'missing';");
  ASSERT_TRUE(closed && closed->ok());
  EXPECT_EQ(closed->value, "requested");
}

TEST_F(ServicePageTest, HostileKeywordRoundTripsThroughTheResultsPage) {
  proxy.server().routePrefix("/search_result", [](const test::HttpRequest&) {
    return HttpResponse::html(page("搜索结果", "<div style='height:3000px'>结果</div>"));
  });
  proxy.server().serve(kHost, "/explore/" + kNoteId, HttpResponse::html(notePage("")));
  // Holds characters that end a script block, the two JavaScript line separators, both quotes, a
  // backslash and a fragment mark.
  const std::string hostile = "C++ & go </script>\u2028\u2029\"'\\ #x=1";
  controller->searchKeyword(hostile);
  ASSERT_TRUE(test::runUntil([&] { return reports > 0 && controller->session.page == WorkspacePage::results; }, 30s));
  EXPECT_EQ(controller->session.keyword, hostile);
  EXPECT_FALSE(controller->pendingSearchKeyword);  // the results arrived
  const auto request = proxy.server().lastRequest("/search_result");
  ASSERT_TRUE(request);
  // Each special character arrives percent-encoded in the keyword, followed by the source
  // parameter.
  EXPECT_EQ(request->query,
            "keyword=C%2B%2B%20%26%20go%20%3C%2Fscript%3E%E2%80%A8%E2%80%A9%22%27%5C%20%23x%3D1&source=web_explore_feed");
  // The page itself reads back what was typed.
  auto read = run("return new URLSearchParams(location.search).get('keyword');");
  ASSERT_TRUE(read && read->ok());
  EXPECT_EQ(read->value, hostile);

  // Back to these results from a note: the scroll command carries the URL
  // intact through the script text into the page's world.
  const Url results = *controller->session.resultURL;
  open("/explore/" + kNoteId);
  ASSERT_TRUE(controller->session.canReturn());
  // Returning to the results must push a restoreScroll command for them.
  controller->loadSearchResults();
  ASSERT_TRUE(test::runUntil([&] { return port->url() == std::optional<Url>(results) && !port->isLoading(); }, 30s));
  const Json* restore = nullptr;
  for (const auto& payload : sent) {
    if (payload.contains("command") && payload["command"].value("name", "") == "restoreScroll") restore = &payload;
  }
  ASSERT_TRUE(restore);
  EXPECT_EQ((*restore)["command"]["url"], results.toString());
  // What the page's world receives from that script text, exactly.
  auto received = run("const seen = []; const off = window.__mrfMac.onReceive((p) => seen.push(p));"
                      "window.__mrfMacReceive?.(" + json::canonical(*restore) + "); off(); return seen[0] ?? null;");
  ASSERT_TRUE(received && received->ok()) << (received && received->error ? received->error->description : "");
  EXPECT_EQ(received->value, *restore);
  // The keyword recovered from the delivered URL equals the one typed.
  EXPECT_EQ(WorkspaceState::keywordOf(Url::parse(received->value["command"]["url"].get<std::string>()).value()), hostile);
}

TEST_F(ServicePageTest, LoginWallInTheReportsAndTheSharedNoteReturn) {
  proxy.server().serve(kHost, "/explore",
                       HttpResponse::html(page("发现", "<a href='" + kProfile +
                                                           "'>我</a><div class='login-modal' "
                                                           "style='width:300px;height:200px'>登录</div>"
                                                           "<script>setTimeout(() => document.querySelector('.login-modal')"
                                                           ".remove(), 600)</script>")));
  proxy.server().serve(kHost, "/explore/" + kNoteId, HttpResponse::html(notePage("")));
  const Url note = web_("/explore/" + kNoteId);
  controller->sharedReturn.begin(note, clock.now());
  open("/explore");
  ASSERT_TRUE(test::runUntil([&] { return controller->pageLoginVisible; }, 10s));
  EXPECT_TRUE(controller->sharedReturn.sawLogin);
  // The wall goes: the page reports a logged-in user and the note opens again.
  ASSERT_TRUE(test::runUntil([&] { return proxy.server().requestCount("/explore/" + kNoteId) == 1; }, 15s));
  EXPECT_FALSE(controller->pageLoginVisible);
  EXPECT_FALSE(controller->sharedReturn.target);
  ASSERT_TRUE(test::runUntil([&] { return port->url() == std::optional<Url>(note) && !port->isLoading(); }, 15s));
}

TEST_F(ServicePageTest, PageProcessEndingReloadsOnceAMinute) {
  proxy.server().serve(kHost, "/explore", HttpResponse::html(page("发现", "<p>首页</p>")));
  open("/explore");
  const auto served = [&] { return proxy.server().requestCount("/explore"); };
  ASSERT_EQ(served(), 1u);

  // The first process end reloads the page automatically and shows no failure.
  webkit_web_view_terminate_web_process(web->get());
  ASSERT_TRUE(test::runUntil([&] { return served() == 2 && !port->isLoading(); }, 30s));
  EXPECT_FALSE(controller->errorBar.get_visible());

  // Advancing by 30 keeps the second end within the once-a-minute limit the test name gives.
  clock.advance(30);
  webkit_web_view_terminate_web_process(web->get());
  // A second end that close stops automatic reloads and shows a page failure with manual retry
  // guidance.
  ASSERT_TRUE(test::runUntil([&] { return controller->errorBar.get_visible(); }, 30s));
  EXPECT_EQ(controller->currentFailure, std::optional(WorkspaceFailure::page));
  EXPECT_EQ(controller->errorGuidance.get_text(), "页面连续中断，已停止自动刷新。可手动重试，或在浏览器打开。");
  test::runFor(500ms);
  EXPECT_EQ(served(), 2u);  // no second automatic reload

  // The user's retry brings the page back.
  controller->recoverPage();
  ASSERT_TRUE(test::runUntil([&] { return served() == 3 && !port->isLoading(); }, 30s));
  ASSERT_TRUE(test::runUntil([&] { return reports > 0; }, 10s));
  EXPECT_FALSE(controller->errorBar.get_visible());
}

}  // namespace
}  // namespace mrf
