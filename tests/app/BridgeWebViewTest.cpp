// The bridge end to end in real web views: fixture pages of the service at
// its real host names through the test proxy, the local home page and the
// settings page post messages, and the replies come back to the page.
#include "app/MenuModel.h"
#include "app/gui/ScriptBridge.h"
#include "app/gui/SettingsWindows.h"

#include "mrf/BuildConfig.h"
#include "tests/app/FakeBridgeHost.h"
#include "tests/app/MainViewHarness.h"
#include "tests/support/MainLoop.h"
#include "tests/support/gui/ScriptCall.h"
#include "tests/support/gui/ServiceProxy.h"
#include "web/BundleResources.h"
#include "web/WebScriptLibrary.h"
#include "web/gui/BundleResourcesScheme.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mrf {
namespace {

using namespace std::chrono_literals;

const std::string kWeb = std::string("https://") + build::webHost;
const char* kWorld = ScriptBridge::focusWorld;

// Posts `body` (a script expression) straight to the handler and describes
// the outcome as {"value": …} or {"error": text}; "#undefined" would be
// WebKit's automatic answer. A dictionary body gets the sending document's
// word as the bridge script gives it, unless it brings its own "frame".
std::string postScript(const std::string& body) {
  return "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.marrowfinch;"
         "if (!h) return {unreachable: true};"
         "const body = (" +
         body +
         ");"
         "if (body && typeof body === 'object' && !Array.isArray(body) && !('frame' in body))"
         "  body.frame = {url: location.href, top: window.top === window};"
         "try { const v = await h.postMessage(body);"
         "  return {value: v === undefined ? '#undefined' : v};"
         "} catch (e) { return {error: String(e && e.message !== undefined ? e.message : e)}; }";
}

// The same through the local pages' own client (Marrowfinch.request), or in
// the application's world through the bridge script's (__mrfMac.request).
std::string requestScript(const std::string& operation, const std::string& payload,
                          const std::string& client = "window.Marrowfinch") {
  return "try { const v = await " + client + ".request('" + operation + "'" +
         (payload.empty() ? "" : ", " + payload) +
         ");"
         "  return {value: v === undefined ? '#undefined' : v};"
         "} catch (e) { return {error: String(e && e.message !== undefined ? e.message : e)}; }";
}
std::string clientScript(const std::string& operation, const std::string& payload) {
  return requestScript(operation, payload, "window.__mrfMac");
}

Json value(const Json& v) { return Json{{"value", v}}; }
Json failure(const std::string& text) { return Json{{"error", text}}; }
const Json kGeneric = failure(bridgeGenericError);
const Json kUnauthorized = failure(bridgeUnauthorized);

// The main view with the bridge's own posts, which bypass the pages' clients.
class Harness : public test::MainViewHarness {
 public:
  Json post(const std::string& body, WebKitWebView* target = nullptr, const char* world = kWorld) {
    return call(postScript(body), world, target);
  }
};

const char* kReachScript =
    "<script>window.__reach = typeof (window.webkit && window.webkit.messageHandlers &&"
    " window.webkit.messageHandlers.marrowfinch);</script>";

class BridgeWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<Harness>();
    auto& server = harness->proxy.server();
    server.serve(build::webHost, "/explore",
                 test::HttpResponse::html(std::string("<!doctype html><title>发现</title>") + kReachScript +
                                          "<iframe id=f src=\"/frame\"></iframe>"));
    server.serve(build::webHost, "/frame",
                 test::HttpResponse::html(std::string("<!doctype html><title>frame</title>") + kReachScript));
    server.serve(std::string("edith.") + build::serviceDomain, "/",
                 test::HttpResponse::html("<!doctype html><title>other</title>"));
    // The next service page, held back until the test lets it through.
    test::HttpResponse held = test::HttpResponse::html("<!doctype html><title>next</title>");
    held.holdWhile = [this] { return holding; };
    server.serve(build::webHost, "/next", held);
  }
  void TearDown() override { harness.reset(); }

  // Starts loading the held page over the page shown; true once the main
  // frame loads it provisionally (the view's URI names it already).
  bool startHeldLoad() {
    Harness& h = *harness;
    holding = true;
    h.finished.clear();
    const std::size_t asked = h.proxy.server().requestCount("/next");
    webkit_web_view_load_uri(h.view, (kWeb + "/next").c_str());
    return test::runUntil(
        [&] {
          const char* uri = webkit_web_view_get_uri(h.view);
          return h.proxy.server().requestCount("/next") > asked && uri && uri == kWeb + "/next";
        },
        20000ms);
  }
  bool finishHeldLoad() {
    Harness& h = *harness;
    holding = false;
    return test::runUntil(
        [&] { return std::find(h.finished.begin(), h.finished.end(), h.view) != h.finished.end(); }, 20000ms);
  }

  std::unique_ptr<Harness> harness;
  bool holding = false;
};

TEST_F(BridgeWebViewTest, ServicePageScriptsReachTheHandlerAndNothingElseDoes) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load(kWeb + "/explore"));
  h.host.store()->set(Json{{"currentIntent", "周末咖啡"}});

  // The application's own world on the top frame.
  Json got = h.post("{operation: 'get', payload: ['currentIntent']}");
  EXPECT_EQ(got["value"]["values"], (Json{{"currentIntent", "周末咖啡"}})) << got;
  EXPECT_TRUE(got["value"]["foreground"].is_boolean()) << got;
  EXPECT_EQ(h.post("{operation: 'activateNoteTab', payload: 'home'}"), value(nullptr));
  EXPECT_EQ(h.host.fakeWorkspace().calls, std::vector<std::string>{"activateNoteTab:home"});
  EXPECT_EQ(h.post("{operation: 'closeSettings'}"), kGeneric);
  EXPECT_EQ(h.post("{operation: 'checkUpdate'}"), kGeneric);
  EXPECT_TRUE(h.host.calls.empty());

  // The service's own scripts, in the page world and in its same-host iframe,
  // have no handler to post to.
  ASSERT_TRUE(test::runUntil(
      [&] { return h.call("return document.getElementById('f').contentWindow.__reach || null;", nullptr) != nullptr; },
      10000ms));
  EXPECT_EQ(h.call("return window.__reach;", nullptr), "undefined");
  EXPECT_EQ(h.call("return document.getElementById('f').contentWindow.__reach;", nullptr), "undefined");
  EXPECT_EQ(h.post("{operation: 'get'}", nullptr, nullptr), (Json{{"unreachable", true}}));

  // The service's scripts run on the top frame only.
  EXPECT_EQ(h.call("return typeof window.__mrfMac;"), "object");
  const std::uint64_t before = h.bridge.handledMessages();
  EXPECT_EQ(h.call("return document.getElementById('f').contentWindow.__mrfMac === undefined;", nullptr), true);
  EXPECT_EQ(h.bridge.handledMessages(), before);
}

TEST_F(BridgeWebViewTest, SendersOutsideTheThreeClassesAreUnauthorized) {
  Harness& h = *harness;
  struct Case {
    const char* label;
    std::function<bool()> show;
  } cases[] = {
      {"another host of the service", [&] { return h.load(std::string("https://edith.") + build::serviceDomain + "/"); }},
      {"an http page of the web host",
       [&] { return h.loadHtml("<!doctype html><p>http</p>", std::string("http://") + build::webHost + "/explore"); }},
      {"the home page with a query", [&] { return h.load("marrowfinch://app/home.html?from=x"); }},
      {"the home page with a fragment", [&] { return h.load("marrowfinch://app/home.html#top"); }},
      {"the settings page in the main view", [&] { return h.load(SettingsWindows::settingsURL); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.show()) << c.label;
    EXPECT_EQ(h.post("{operation: 'get', payload: 'enabled'}"), kUnauthorized) << c.label;
    EXPECT_EQ(h.post("{operation: 'openSettings'}"), kUnauthorized) << c.label;
  }
  EXPECT_TRUE(h.host.calls.empty());
}

TEST_F(BridgeWebViewTest, LocalHomePageThroughItsRelay) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  h.host.store()->set(Json{{"currentIntent", "露营"}});
  Json got = h.call(requestScript("get", "['currentIntent']"), nullptr);
  EXPECT_EQ(got["value"]["values"], (Json{{"currentIntent", "露营"}})) << got;
  EXPECT_EQ(h.call(requestScript("set", "{currentIntent: '徒步'}"), nullptr), value(nullptr));
  EXPECT_EQ(h.host.store()->get("currentIntent"), (Json{{"currentIntent", "徒步"}}));
  EXPECT_EQ(h.call(requestScript("submitHomeSearch", "'咖啡'"), nullptr), value(nullptr));
  EXPECT_EQ(h.call(requestScript("windowAction", "'small'"), nullptr), value(nullptr));
  EXPECT_EQ(h.call(requestScript("openSettings", ""), nullptr), value(nullptr));
  EXPECT_EQ(h.call(requestScript("remove", "'currentIntent'"), nullptr), value(nullptr));
  EXPECT_EQ(h.call(requestScript("openSharedNote", "'x'.repeat(65537)"), nullptr),
            value(Json{{"handled", true}, {"error", "分享文字太长，请只保留一条笔记链接。"}}));

  // Straight from the application's world on the home page: every operation
  // outside the home page's set gets the generic error.
  for (const auto& row : BridgeDispatcher::table()) {
    if (row.senders & static_cast<std::uint8_t>(BridgeSender::home)) continue;
    EXPECT_EQ(h.post("{operation: '" + std::string(row.name) + "'}"), kGeneric) << row.name;
  }
  EXPECT_EQ(h.host.calls, (std::vector<std::string>{"windowAction:small", "openSettings"}));
  EXPECT_EQ(h.host.fakeWorkspace().calls, std::vector<std::string>{"submitHomeSearch:咖啡"});
}

// The home page's window button says what the window menu's item says for
// the mode the application reports: from the start-up snapshot, then from
// every push.
TEST_F(BridgeWebViewTest, HomePageWindowButtonTakesTheMenusWordsForTheMode) {
  Harness& h = *harness;
  auto menuTitle = [](WindowMode mode) {
    MenuContext context;
    context.hasMainWindow = true;
    context.mode = mode;
    return Json(validateMenuItem(MenuCommand::toggleSmallWindow, context).title.value_or(""));
  };
  auto shows = [&](WindowMode mode) {
    return test::runUntil(
        [&] { return h.call("return document.getElementById('toggle-window').textContent;", nullptr) == menuTitle(mode); },
        5000ms);
  };
  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  EXPECT_TRUE(shows(WindowMode::standard)) << "no snapshot: the standard window's words";
  for (WindowMode mode : {WindowMode::small, WindowMode::standard}) {
    h.host.windowState_.mode = mode;
    h.bridge.send(Json{{"windowPreferences", h.bridge.windowPreferences()}}, h.view, false);
    EXPECT_TRUE(shows(mode)) << menuTitle(mode);
  }
  h.host.windowState_.mode = WindowMode::small;
  h.installSnapshot(Json{{"windowPreferences", h.bridge.windowPreferences()}});
  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  EXPECT_TRUE(shows(WindowMode::small)) << "a home page loaded in the small window";
  EXPECT_EQ(menuTitle(WindowMode::small), "返回标准窗口");
  EXPECT_EQ(menuTitle(WindowMode::standard), "切换小窗模式");
}

TEST_F(BridgeWebViewTest, PayloadBoundsAndHostileBodies) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load(kWeb + "/explore"));
  const Json tooLong = value(Json{{"handled", true}, {"error", "分享文字太长，请只保留一条笔记链接。"}});
  struct Case {
    const char* body;
    Json expected;
  } cases[] = {
      {"{operation: 'submitHomeSearch', payload: 'a'.repeat(2000)}", value(nullptr)},
      {"{operation: 'submitHomeSearch', payload: 'a'.repeat(2001)}", kGeneric},
      {"{operation: 'submitHomeSearch', payload: '搜'.repeat(666)}", value(nullptr)},
      {"{operation: 'submitHomeSearch', payload: '搜'.repeat(667)}", kGeneric},
      {"{operation: 'openSharedNote', payload: 'a'.repeat(65537)}", tooLong},
      {"{operation: 'openSharedNote', payload: 42}", tooLong},
      {"{operation: 'mediaContext', payload: {kind: 'video', x: 0, y: 1}}", value(nullptr)},
      {"{operation: 'mediaContext', payload: {kind: 'video', x: 1.0000001, y: 0.5}}", kGeneric},
      {"{operation: 'mediaContext', payload: {kind: 'video', x: 0.5, y: -0.1}}", kGeneric},
      {"{operation: 'mediaContext', payload: {kind: 'video', x: NaN, y: 0.5}}", kGeneric},
      {"{operation: 'mediaContext', payload: {kind: 'video', x: Infinity, y: 0.5}}", kGeneric},
      {"{operation: 'mediaContext', payload: {x: 0.5, y: 0.5}}", kGeneric},
      // Wrong types.
      {"'get'", kUnauthorized},
      {"42", kUnauthorized},
      {"['get']", kUnauthorized},
      {"null", kUnauthorized},
      {"{operation: 42}", kUnauthorized},
      {"{payload: 'enabled'}", kUnauthorized},
      {"{operation: 'noSuchThing'}", kGeneric},
      {"{operation: 'activateNoteTab', payload: ['home']}", kGeneric},
      {"{operation: 'windowAction', payload: 'accounts'}", kGeneric},
      {"{operation: 'set', payload: 'enabled'}", kGeneric},
      {"{operation: 'set', payload: {enabled: 'yes'}}", kGeneric},
      // Unknown keys beside a good message are not looked at.
      {"{operation: 'get', payload: {enabled: true}, extra: {deep: [1, 2]}}",
       value(Json{{"values", {{"enabled", true}}}, {"foreground", true}})},
      // Invalid UTF-8 through JSC: a lone surrogate cannot become UTF-8 text.
      {"{operation: 'submitHomeSearch', payload: 'a\\ud800b'}", kGeneric},
      {"{operation: 'set', payload: {currentIntent: '\\udfff'}}", kGeneric},
      {"{operation: 'openSharedNote', payload: '\\ud83d'}", tooLong},
      // Huge strings and nesting.
      {"{operation: 'submitHomeSearch', payload: 'x'.repeat(20 * 1024 * 1024)}", kGeneric},
      {"{operation: 'get', payload: (() => { let o = {}; for (let i = 0; i < 2000; i++) o = {o}; return o; })()}",
       kGeneric},
      {"{operation: 'set', payload: (() => { const o = {}; o.self = o; return o; })()}", kGeneric},
      // Names and the document's word are read with their length: a NUL ends nothing.
      {"{operation: 'get\\u0000'}", kGeneric},
      {"{operation: 'downloadVideo\\u0000x'}", kGeneric},
      {"{operation: 'get', frame: {url: location.href + '\\u0000x', top: true}}", kUnauthorized},
      {"{operation: 'get', frame: {url: location.href, top: 1}}", kUnauthorized},
      {"{operation: 'get', frame: {url: location.href}}", kUnauthorized},
      {"{operation: 'get', frame: location.href}", kUnauthorized},
  };
  for (const Case& c : cases) {
    Json got = h.post(c.body);
    if (c.expected.contains("value") && c.expected["value"].is_object() && c.expected["value"].contains("foreground"))
      got["value"]["foreground"] = true;  // depends on the window manager
    EXPECT_EQ(got, c.expected) << c.body;
  }
  // One answer per message: the handler saw each once and is still there.
  EXPECT_EQ(h.post("{operation: 'downloadVideo'}"), value(nullptr));
  const auto& calls = h.host.fakeWorkspace().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "downloadVideo"), 1) << "a cut name started a download";
}

// The application's own client in each sub-frame, and posts into child
// windows reached from the application's world: only the top window speaks.
TEST_F(BridgeWebViewTest, MessagesFromSubFramesAreUnauthorized) {
  Harness& h = *harness;
  h.proxy.server().serve(build::webHost, "/frames",
                         test::HttpResponse::html("<!doctype html><title>frames</title><iframe src=\"/frame\"></iframe>"
                                                  "<iframe src=\"https://edith." +
                                                  std::string(build::serviceDomain) +
                                                  "/\"></iframe><iframe srcdoc=\"<p>inline</p>\"></iframe>"));
  h.addToEveryFrame("if (window.top === window) { window.__frames = [];"
                    "  addEventListener('message', e => e.data && e.data.mrfFrame && window.__frames.push(e.data.mrfFrame)); }",
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  h.addToEveryFrame(h.bridgeScript(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  h.addToEveryFrame("if (window.top !== window) {"
                    "  const ask = (op, p) => window.__mrfMac.request(op, p).then(v => v === undefined ? null : v,"
                    "                                                           e => 'error: ' + e.message);"
                    "  Promise.all([ask('activateNoteTab', 'ai'), ask('get', 'enabled'), ask('downloadVideo')])"
                    "    .then(answers => window.top.postMessage({mrfFrame: {url: location.href, answers}}, '*')); }",
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  ASSERT_TRUE(h.load(kWeb + "/frames"));
  ASSERT_TRUE(test::runUntil([&] { return h.call("return window.__frames.length;") == 3; }, 20000ms))
      << h.call("return window.__frames;");
  const Json refused = Json::array({"error: Unauthorized source", "error: Unauthorized source", "error: Unauthorized source"});
  std::set<std::string> urls;
  for (const Json& frame : h.call("return window.__frames;")) {
    urls.insert(frame["url"].get<std::string>());
    EXPECT_EQ(frame["answers"], refused) << frame;
  }
  EXPECT_EQ(urls, (std::set<std::string>{kWeb + "/frame", "https://edith." + std::string(build::serviceDomain) + "/",
                                         "about:srcdoc"}));

  // Child windows reached from the application's world: the same-host frame
  // and a frame the script makes, with and without their own word.
  const char* kChildren[] = {"document.querySelector('iframe').contentWindow",
                             "(() => { const f = document.createElement('iframe'); document.body.append(f);"
                             " return f.contentWindow; })()"};
  for (const char* child : kChildren) {
    for (const char* word : {"", ", frame: {url: w.location.href, top: w.top === w}",
                             ", frame: {url: window.location.href, top: w.top === w}"}) {
      const Json got = h.call(std::string("const w = ") + child +
                              ";"
                              "try { return {value: await w.webkit.messageHandlers.marrowfinch.postMessage("
                              "{operation: 'activateNoteTab', payload: 'ai'" +
                              word + "})}; } catch (e) { return {error: e.message}; }");
      EXPECT_EQ(got, kUnauthorized) << child << word;
    }
  }
  EXPECT_TRUE(h.host.fakeWorkspace().calls.empty());
  // The top window itself is heard.
  EXPECT_EQ(h.call(clientScript("activateNoteTab", "'ai'")), value(nullptr));
  EXPECT_EQ(h.host.fakeWorkspace().calls, std::vector<std::string>{"activateNoteTab:ai"});
}

TEST_F(BridgeWebViewTest, AFrameInsideTheSettingsPageIsUnauthorized) {
  Harness& h = *harness;
  WebKitWebView* settings = h.openSettingsPage();
  ASSERT_NE(settings, nullptr);
  for (const char* word : {"", ", frame: {url: w.location.href, top: w.top === w}",
                           ", frame: {url: window.location.href, top: w.top === w}"}) {
    const Json got = h.call(std::string("const f = document.createElement('iframe'); document.body.append(f);"
                                        "const w = f.contentWindow;"
                                        "try { return {value: await w.webkit.messageHandlers.marrowfinch.postMessage("
                                        "{operation: 'closeSettings'") +
                                word + "})}; } catch (e) { return {error: e.message}; }",
                            nullptr, settings);
    EXPECT_EQ(got, kUnauthorized) << word;
  }
  EXPECT_TRUE(h.host.calls.empty());
  EXPECT_EQ(h.call(requestScript("windowPreferences", ""), nullptr, settings)["value"]["mode"], "standard");
}

// While another page loads provisionally, the page still shown speaks for
// itself: a foreign page stays no sender, the home page stays the home page.
TEST_F(BridgeWebViewTest, AMessageIsJudgedByThePageThatSentItNotByThePageLoading) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load(std::string("https://edith.") + build::serviceDomain + "/"));
  ASSERT_TRUE(startHeldLoad());
  EXPECT_EQ(h.post("{operation: 'activateNoteTab', payload: 'home'}"), kUnauthorized);
  EXPECT_EQ(h.post("{operation: 'get', payload: 'enabled'}"), kUnauthorized);
  EXPECT_TRUE(h.host.fakeWorkspace().calls.empty());
  webkit_web_view_stop_loading(h.view);

  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  ASSERT_TRUE(startHeldLoad());
  EXPECT_EQ(h.call(requestScript("activateNoteTab", "'home'"), nullptr), kGeneric);
  EXPECT_EQ(h.call(clientScript("page", "{url: location.href}")), kGeneric);
  EXPECT_EQ(h.call(requestScript("get", "{enabled: true}"), nullptr)["value"]["values"], (Json{{"enabled", true}}));
  EXPECT_TRUE(h.host.fakeWorkspace().calls.empty());
  EXPECT_TRUE(h.host.fakeWorkspace().reports.empty());

  // Once it has committed, the new page is the service.
  ASSERT_TRUE(finishHeldLoad());
  EXPECT_EQ(h.call(clientScript("activateNoteTab", "'home'")), value(nullptr));
  EXPECT_EQ(h.host.fakeWorkspace().calls, std::vector<std::string>{"activateNoteTab:home"});
}

// 2,000 messages across one navigation from the home page to a service page:
// the home page's, sent while the service page loads, are judged as the home
// page's; the service page's, once it has committed, as the service's.
TEST_F(BridgeWebViewTest, TwoThousandMessagesAcrossANavigationAreEachJudgedByTheirOwnPage) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  const std::uint64_t before = h.bridge.handledMessages();
  ASSERT_TRUE(startHeldLoad());
  // 1,000 requests at once from the page shown; the indices of the answers
  // that are not as `judged` (a script expression of the index i and the settled answer a).
  const auto burst = [&](const std::string& request, const std::string& judged) {
    return h.call("const sent = []; for (let i = 0; i < 1000; i++) sent.push(" + request +
                  ");"
                  "const answers = await Promise.allSettled(sent);"
                  "return answers.length !== 1000 ? ['count'] : answers.flatMap((a, i) => (" +
                  judged + ") ? [] : [i]);");
  };
  const std::string generic = "a.status === 'rejected' && a.reason.message === '本地设置操作失败，请重试。'";
  const std::string accepted = "a.status === 'fulfilled' && a.value === null";
  // Even messages ask for a service-only operation, odd ones for a search the home page may start.
  EXPECT_EQ(burst("i % 2 ? window.__mrfMac.request('submitHomeSearch', 'old-' + i)"
                  "      : window.__mrfMac.request('activateNoteTab', 'home')",
                  "i % 2 ? " + accepted + " : " + generic),
            Json::array());
  ASSERT_TRUE(finishHeldLoad());
  EXPECT_EQ(burst("window.__mrfMac.request('activateNoteTab', 'ai')", accepted), Json::array());

  // Beside them only the service page's own reports.
  EXPECT_EQ(h.bridge.handledMessages() - before, 2000u + h.host.fakeWorkspace().reports.size());
  const auto& calls = h.host.fakeWorkspace().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "activateNoteTab:ai"), 1000);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "activateNoteTab:home"), 0);
  EXPECT_EQ(calls.size(), 1500u);  // 500 searches of the home page, 1000 tabs of the service page
  EXPECT_EQ(calls.front(), "submitHomeSearch:old-1");
}

TEST_F(BridgeWebViewTest, AsynchronousAnswersArriveLater) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  // Starts the opening, answers it from the workspace, then reads the reply.
  h.call("window.__shared = window.__mrfMac.request('openSharedNote', 'a'.repeat(65536))"
         ".then(v => window.__sharedValue = v); return 1;");
  ASSERT_TRUE(test::runUntil([&] { return static_cast<bool>(h.host.fakeWorkspace().pendingShared); }, 5000ms));
  EXPECT_EQ(h.call("return window.__sharedValue === undefined;"), true);
  std::exchange(h.host.fakeWorkspace().pendingShared, nullptr)({SharedTextOutcome::Kind::noLink, {}});
  EXPECT_EQ(h.call("await window.__shared; return window.__sharedValue;"), (Json{{"handled", false}}));
}

TEST_F(BridgeWebViewTest, PushesCarryTheChannelKeysInSortedOrder) {
  Harness& h = *harness;
  ASSERT_TRUE(h.load(kWeb + "/explore"));
  h.call("window.__pushes = []; window.__mrfMac.onReceive(p => window.__pushes.push(JSON.stringify(p))); return 1;");
  h.host.dark = true;
  h.bridge.send(Json{{"dark", false}, {"command", {{"name", "beginResize"}}}}, h.view, false);
  h.bridge.applyStorageChanges(Json::object());  // nothing to push
  h.bridge.applyStorageChanges(Json{{"hideHomeFeed", {{"newValue", false}}}});
  ASSERT_TRUE(test::runUntil([&] { return h.call("return window.__pushes.length;") == 2; }, 5000ms));
  const Json pushes = h.call("return window.__pushes.map(p => Object.keys(JSON.parse(p)));");
  EXPECT_EQ(pushes[0], (Json{"command", "dark", "foreground", "sessionActive", "windowPreferences"}));
  EXPECT_EQ(pushes[1], (Json{"changes", "dark", "foreground", "sessionActive", "windowPreferences"}));
  EXPECT_EQ(h.call("return JSON.parse(window.__pushes[0]).dark;"), true);
  EXPECT_EQ(h.call("return Object.keys(JSON.parse(window.__pushes[0]).windowPreferences);"),
            (Json{"mode", "pauseHiddenMedia", "pinned", "readingText", "readingTheme", "rememberPosition", "startup"}));
  EXPECT_EQ(h.host.fakeWorkspace().calls, std::vector<std::string>{"preferencesChanged"});
}

TEST_F(BridgeWebViewTest, SettingsPageOperations) {
  Harness& h = *harness;
  h.windows->openSettings();
  WebKitWebView* settings = h.windows->settingsView();
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(settings); }, 20000ms));
  ASSERT_EQ(h.bridge.settingsView(), settings);
  auto request = [&](const std::string& op, const std::string& payload = "") {
    return h.call(requestScript(op, payload), nullptr, settings);
  };

  EXPECT_EQ(request("windowPreferences")["value"]["mode"], "standard");
  EXPECT_EQ(request("downloadPreferences")["value"]["isDefault"], true);
  EXPECT_EQ(request("downloadAction", "'default'")["value"]["isDefault"], true);
  const Json installation = request("installationPreferences")["value"];
  EXPECT_EQ(installation["installation"].get<std::string>().size(), 12u) << installation;
  EXPECT_EQ(request("setInstallationPreferences", "{automaticUpdates: false}")["value"], installation);
  EXPECT_EQ(request("setInstallationPreferences", "{reporting: 1}"), kGeneric);
  EXPECT_EQ(request("setWindowPreferences", "{readingTheme: 'dark'}")["value"]["readingTheme"], "dark");
  EXPECT_EQ(request("setWindowPreferences", "{mode: 'small'}"), kGeneric);
  EXPECT_EQ(request("diagnostics"), value("Marrowfinch 诊断"));
  EXPECT_EQ(request("copyDiagnostics"), value(nullptr));
  EXPECT_EQ(request("openAppSettings"), value(nullptr));
  EXPECT_EQ(request("openUpdates"), value(nullptr));
  EXPECT_EQ(h.host.calls.back(), "openUpdates");
  EXPECT_EQ(request("get", "{enabled: true}")["value"]["values"], (Json{{"enabled", true}}));
  EXPECT_EQ(request("set", "{enabled: false}"), value(nullptr));
  EXPECT_EQ(h.host.store()->get("enabled"), (Json{{"enabled", false}}));

  // Update checks: one at a time, the answer later.
  h.call("window.__check = window.Marrowfinch.request('checkUpdate'); return 1;", nullptr, settings);
  ASSERT_TRUE(test::runUntil([&] { return static_cast<bool>(h.host.pendingUpdate); }, 5000ms));
  EXPECT_EQ(request("checkUpdate"), failure("正在检查更新"));
  std::exchange(h.host.pendingUpdate, nullptr)(std::nullopt);
  EXPECT_EQ(h.call("return await window.__check;", nullptr, settings),
            (Json{{"status", "error"}, {"message", "暂时无法检查更新，请检查网络后重试。"}}));

  // The service's operations are not the settings page's.
  for (const char* op : {"activateNoteTab", "submitHomeSearch", "page", "action", "downloadVideo"}) {
    EXPECT_EQ(request(op, "'home'"), kGeneric) << op;
  }
  // The opening closed the popovers; the "enabled" change told the workspace.
  EXPECT_EQ(h.host.fakeWorkspace().calls, (std::vector<std::string>{"closePopovers", "preferencesChanged"}));

  EXPECT_EQ(request("closeSettings"), value(nullptr));
  EXPECT_EQ(h.host.calls.back(), "closeSettings");
}

// The diagnostics text as the delegate composes it, read by the settings page.
TEST_F(BridgeWebViewTest, DiagnosticsReachTheSettingsPageAsJsonText) {
  Harness& h = *harness;
  WebKitWebView* settings = h.openSettingsPage();
  ASSERT_NE(settings, nullptr);
  h.host.composedDiagnostics = true;
  h.host.fakeWorkspace().failureShown = "network";

  const Json answer = h.call(requestScript("diagnostics", ""), nullptr, settings);
  ASSERT_TRUE(answer.is_object() && answer.contains("value") && answer["value"].is_string()) << answer;
  const std::string text = answer["value"].get<std::string>();
  const Json parsed = json::parse(text);
  EXPECT_EQ(parsed["product"], "Marrowfinch Mac") << text;
  EXPECT_EQ(parsed["version"], h.host.metadata()["version"]) << text;
  EXPECT_EQ(parsed["build"], h.host.metadata()["build"]) << text;
  EXPECT_EQ(parsed["failureType"], "network") << text;
  EXPECT_EQ(parsed["window"], (Json{{"height", 800}, {"mode", "standard"}, {"width", 1200}})) << text;
  EXPECT_NE(parsed["system"].get<std::string>().find("(Linux "), std::string::npos) << text;
  // Pretty-printed: one member per line.
  EXPECT_NE(text.find("\n"), std::string::npos);
  EXPECT_EQ(h.call(requestScript("copyDiagnostics", ""), nullptr, settings), value(nullptr));
}

// The settings page's "软件更新…" button asks the delegate for the window.
TEST_F(BridgeWebViewTest, SoftwareUpdateButtonOpensTheUpdateWindow) {
  Harness& h = *harness;
  WebKitWebView* settings = h.openSettingsPage();
  ASSERT_NE(settings, nullptr);
  h.call("document.getElementById('open-updates').click(); return 1;", nullptr, settings);
  EXPECT_TRUE(test::runUntil([&] { return !h.host.calls.empty() && h.host.calls.back() == "openUpdates"; }, 5000ms));
}

TEST_F(BridgeWebViewTest, SettingsLinkToPrivacyAndReloadAfterACrash) {
  Harness& h = *harness;
  h.windows->openSettings();
  WebKitWebView* settings = h.windows->settingsView();
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(settings); }, 20000ms));

  h.call("document.getElementById('privacy-link').click(); return 1;", nullptr, settings);
  ASSERT_TRUE(test::runUntil([&] { return h.windows->privacyView() != nullptr; }, 5000ms));
  EXPECT_EQ(h.routed, std::vector<std::string>{SettingsWindows::privacyURL});
  WebKitWebView* privacy = h.windows->privacyView();
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(privacy); }, 20000ms));
  EXPECT_STREQ(webkit_web_view_get_uri(privacy), SettingsWindows::privacyURL);
  EXPECT_STREQ(webkit_web_view_get_uri(settings), SettingsWindows::settingsURL);  // the settings page stays

  // The settings page's process ends: the window says so; the next opening
  // reloads the page under the window's own title.
  h.call("window.__marker = 1; return 1;", nullptr, settings);
  h.windows->closeSettings();
  webkit_web_view_terminate_web_process(settings);
  ASSERT_TRUE(test::runUntil([&] { return h.windows->settingsNeedsReload(); }, 5000ms));
  EXPECT_STREQ(gtk_window_get_title(h.windows->settingsWindow()), SettingsWindows::interruptedTitle);
  EXPECT_STREQ(gtk_window_get_title(h.windows->privacyWindow()), SettingsWindows::privacyTitle);
  h.windows->openSettings();
  EXPECT_FALSE(h.windows->settingsNeedsReload());
  EXPECT_STREQ(gtk_window_get_title(h.windows->settingsWindow()), SettingsWindows::settingsTitle);
  EXPECT_EQ(h.windows->settingsView(), settings);  // the same window and view
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(settings); }, 20000ms));
  EXPECT_EQ(h.call("return window.__marker === undefined;", nullptr, settings), true);
  EXPECT_EQ(h.call(requestScript("get", "{enabled: true}"), nullptr, settings)["value"]["values"],
            (Json{{"enabled", true}}));

  // A second opening without a crash shows the same page without reloading it.
  h.call("window.__marker = 2; return 1;", nullptr, settings);
  h.windows->openSettings();
  EXPECT_EQ(h.call("return window.__marker;", nullptr, settings), 2);

  // The same for the privacy page.
  webkit_web_view_terminate_web_process(privacy);
  ASSERT_TRUE(test::runUntil([&] { return h.windows->privacyNeedsReload(); }, 5000ms));
  EXPECT_STREQ(gtk_window_get_title(h.windows->privacyWindow()), SettingsWindows::interruptedTitle);
  EXPECT_STREQ(gtk_window_get_title(h.windows->settingsWindow()), SettingsWindows::settingsTitle);
  h.windows->openPrivacy();
  EXPECT_FALSE(h.windows->privacyNeedsReload());
  EXPECT_STREQ(gtk_window_get_title(h.windows->privacyWindow()), SettingsWindows::privacyTitle);
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(privacy); }, 20000ms));
  EXPECT_STREQ(webkit_web_view_get_uri(privacy), SettingsWindows::privacyURL);
}

// A page whose state changes far faster than reports travel: the content
// script sends the newest state, not a queue of old ones.
TEST_F(BridgeWebViewTest, ReportsOfAFastChangingPageEndWithItsNewestState) {
  Harness& h = *harness;
  harness->proxy.server().serve(
      build::webHost, "/explore/0123456789abcdef01234567",
      test::HttpResponse::html("<!doctype html><title>0</title><script>let n = 0;"
                               "const t = setInterval(() => { document.title = String(++n);"
                               " if (n === 1000) clearInterval(t); }, 1);</script>"));
  ASSERT_TRUE(h.load(kWeb + "/explore/0123456789abcdef01234567"));
  auto& reports = h.host.fakeWorkspace().reports;
  ASSERT_TRUE(test::runUntil(
      [&] { return !reports.empty() && reports.back().value("title", "") == "1000"; }, 20000ms));
  EXPECT_LT(reports.size(), 100u) << "a report per change";
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_LT(std::stoi(reports[i - 1].value("title", "0")), std::stoi(reports[i].value("title", "0")))
        << "an older state after a newer one";
}

// The application category reaches the page with its first push after the
// load, or at once when the page is already shown.
TEST_F(BridgeWebViewTest, SettingsCategoryRequests) {
  Harness& h = *harness;
  h.windows->openAppSettings();
  WebKitWebView* settings = h.windows->settingsView();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(h.windows->requestedSettingsCategory(), "app");  // still loading: no push yet
  const auto shown = [&](const char* section) {
    return h.call(std::string("return document.getElementById('") + section + "').hasAttribute('shown');", nullptr,
                  settings) == true;
  };
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(settings) && shown("app"); }, 20000ms));
  EXPECT_FALSE(h.windows->requestedSettingsCategory());

  h.call("document.querySelector('nav button[data-category=focus]').click(); return 1;", nullptr, settings);
  ASSERT_TRUE(shown("focus"));
  h.windows->openAppSettings();
  EXPECT_FALSE(h.windows->requestedSettingsCategory());
  EXPECT_TRUE(test::runUntil([&] { return shown("app"); }, 5000ms));

  // An account switch drops the window; the next opening builds a new one.
  h.windows->discardSettings();
  EXPECT_EQ(h.bridge.settingsView(), nullptr);
  h.windows->openSettings();
  EXPECT_NE(h.windows->settingsView(), nullptr);
  EXPECT_EQ(h.bridge.settingsView(), h.windows->settingsView());
}

// The open panel of "downloadAction" "choose", answered as a user would.
TEST_F(BridgeWebViewTest, FolderPanelOnTheSettingsWindow) {
  Harness& h = *harness;
  h.windows->openSettings();
  WebKitWebView* settings = h.windows->settingsView();
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(settings); }, 20000ms));
  const auto chosen = h.host.folder_.path() / "已选";
  std::filesystem::create_directories(chosen);

  auto panel = [&]() -> GtkWidget* {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
      g_object_unref(window);
      if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_visible(window)) return window;
    }
    return nullptr;
  };
  // The path of a file the panel returns (a new reference), empty for none.
  const auto pathOf = [](GFile* file) {
    std::filesystem::path path;
    if (!file) return path;
    if (char* p = g_file_get_path(file)) {
      path = p;
      g_free(p);
    }
    g_object_unref(file);
    return path;
  };
  struct Case {
    const char* label;
    int response;
    Json expectedPath;
  } cases[] = {
      {"cancelled", GTK_RESPONSE_CANCEL, h.host.downloads().string()},
      {"confirmed", GTK_RESPONSE_ACCEPT, chosen.string()},
  };
  for (const Case& c : cases) {
    h.call("window.__choice = window.Marrowfinch.request('downloadAction', 'choose'); return 1;", nullptr, settings);
    ASSERT_TRUE(test::runUntil([&] { return panel() != nullptr; }, 10000ms)) << c.label;
    GtkWidget* dialog = panel();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "选择下载文件夹");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), h.windows->settingsWindow());
    // The panel's own answers carry our texts, not GTK's, which follow the locale.
    for (const auto& [response, text] :
         {std::pair{GTK_RESPONSE_ACCEPT, "使用此文件夹"}, std::pair{GTK_RESPONSE_CANCEL, "取消"}}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      ASSERT_TRUE(button && GTK_IS_BUTTON(button)) << c.label;
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), text) << c.label;
    }
    if (c.response == GTK_RESPONSE_ACCEPT) {
      // The panel opens its start folder asynchronously; changing the folder
      // before it lands lets the start folder win, which no person is quick enough to meet.
      ASSERT_TRUE(test::runUntil(
          [&] { return pathOf(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) == h.host.downloads(); },
          10000ms));
      GFile* folder = g_file_new_for_path(chosen.c_str());
      // Nothing selected in the folder list: the panel answers the folder shown.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder, nullptr);
      g_object_unref(folder);
      ASSERT_TRUE(test::runUntil([&] { return pathOf(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) == chosen; },
                                 10000ms));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    const Json answer = h.call("return await window.__choice;", nullptr, settings);
    EXPECT_EQ(answer["path"], c.expectedPath) << c.label << " " << answer;
  }
}

TEST(SettingsWindowsTest, AboutTextFromTheMetadata) {
  const Json metadata{{"version", "1.2.0"}, {"build", "42"}, {"coreVersion", "3"}};
  EXPECT_EQ(SettingsWindows::aboutText(metadata, "help@example.org"),
            "Linux 公开版 1.2.0\n构建 42 · \n专注组件 3\n独立的非官方应用 · help@example.org\n"
            "小红书内容需联网；登录与 Chrome 独立。");
}

}  // namespace
}  // namespace mrf
