// The web-view delegate in a real WebKitWebView: fixture pages of the service
// at its real host names through the test proxy, the application's injected
// scripts, a fake main-view side and a fake launcher behind routing.
#include "app/NavigationPolicy.h"
#include "app/gui/ScriptBridge.h"
#include "app/gui/WebViewDelegate.h"

#include "mrf/BuildConfig.h"
#include "tests/app/FakeBridgeHost.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/gui/ScriptCall.h"
#include "tests/support/gui/ServiceProxy.h"
#include "web/WebScriptLibrary.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrf {
namespace {

using namespace std::chrono_literals;

// Base of every fixture URL; the test proxy answers this host with the pages given to serve().
const std::string kWeb = std::string("https://") + build::webHost;

// The navigation lines the delegate writes, read back from the structured log.
std::vector<std::string>& navigationLog() {
  // A function-local static, so the plain C log writer and the tests share one vector; SetUp
  // clears it before each test.
  static std::vector<std::string> lines;
  return lines;
}
// Every warning and critical of any domain, beside.
std::vector<std::string>& criticals() {
  static std::vector<std::string> lines;
  return lines;
}

// GLib structured-log writer. It picks the domain and message out of the fields, keeps the
// application's own domain lines for the tests and swallows them. Other warnings and criticals are
// recorded, then handed on to the default writer so they still print.
GLogWriterOutput collectLines(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  // g_strcmp0 tolerates a null domain, so a record without one falls through to the warning check.
  if (g_strcmp0(domain, "Marrowfinch") == 0 && message) {
    navigationLog().push_back(message);
    return G_LOG_WRITER_HANDLED;
  }
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    criticals().push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
  return g_log_writer_default(level, fields, count, data);
}

// Stands in for the main-view side: every delegate callback is recorded in the public fields the
// tests assert on. Only installUserScripts and load act on the real view.
class FakeMain final : public MainViewEvents {
 public:
  // Keeps a reference to the fixture's pointer, not its value, because the view does not exist yet
  // when the fixture is constructed; SetUp fills it in later.
  explicit FakeMain(WebKitWebView*& view) : view_(view) {}
  bool mediaDownloadBusy() const override { return false; }
  void showMediaDownloadError(MediaDownloadError::Kind kind) override { errors.push_back(kind); }
  bool prefersLocalHome() const override { return prefersHome; }
  void installUserScripts() override {
    ++installs;
    // Counted so a test can tell whether a navigation caused the scripts to be installed again.
    library_.install(webkit_web_view_get_user_content_manager(view_), false, Json::object());
  }
  void navigationRequested(const Url& url, bool) override { requested.push_back(url.toString()); }
  void navigationStarted(const std::optional<Url>& url) override { started.push_back(url ? url->toString() : ""); }
  void navigationCommitted() override { ++commits; }
  void navigationFinished() override { ++finishes; }
  void navigationFailed(const PortableError& error, const std::optional<Url>&) override { failures.push_back(error); }
  void httpStatus(int status) override { statuses.push_back(status); }
  void processTerminated() override {}
  void openHome(bool browsing) override { homes.push_back(browsing); }
  void showNotice(const std::string& text) override { notices.push_back(text); }
  void load(const Url& url) override {
    loads.push_back(url.toString());
    // Also drives the real view, so a load the delegate asks for actually happens and its finish
    // is reported back.
    webkit_web_view_load_uri(view_, url.toString().c_str());
  }

  std::vector<MediaDownloadError::Kind> errors;
  bool prefersHome = true;
  int installs = 0;
  std::vector<bool> homes;
  std::vector<std::string> requested, started, loads, notices;
  int commits = 0, finishes = 0;
  std::vector<PortableError> failures;
  std::vector<int> statuses;

 private:
  WebKitWebView*& view_;
  // Scripts come from the source tree's Web resources and run in the focus world, the same world
  // settle() evaluates in.
  WebScriptLibrary library_{test::resourcePath("Web"), test::appMetadata(), ScriptBridge::focusWorld};
};

class NavigationGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib accepts only one writer function per process, so a static flag installs it once across
    // all tests.
    static bool writer = false;
    if (!writer) {
      g_log_set_writer_func(collectLines, nullptr, nullptr);
      writer = true;
    }
    navigationLog().clear();
    criticals().clear();
    // A fresh ephemeral session per test, so no cookies or cache carry over; the proxy is
    // configured on it so the real host names reach the fixture server.
    session_ = webkit_network_session_new_ephemeral();
    proxy_.configure(session_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, nullptr));
    // Sinks the floating reference so the view outlives the window. TearDown destroys the window
    // first, then drops the view and the session.
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));

    WebViewHooks hooks;
    // Records every routed URL. Only routes whose decision targets the outside count as launched,
    // standing in for the real launcher.
    hooks.route = [this](const Url& url) {
      routed_.push_back(url.toString());
      RouteDecision decision = routeFor(url);
      if (decision.target == RouteDecision::Target::external) launched_.push_back(decision.url->toString());
    };
    hooks.main = &main_;
    attachWebViewDelegate(view_, WebViewRole::main, std::move(hooks));
    // One install at setup, then the count is reset, so tests see only the installs that
    // navigations cause.
    main_.installUserScripts();
    main_.installs = 0;
    // Counts finished loads; loadAndWait compares against the count taken before it starts a load.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) ++static_cast<NavigationGuiTest*>(self)->loadsFinished_;
                     }),
                     this);
  }
  void TearDown() override {
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(view_);
    g_object_unref(session_);
  }

  void serve(const std::string& path, const std::string& html) {
    proxy_.server().serve(build::webHost, path, test::HttpResponse::html(html));
  }
  bool loadAndWait(const std::string& uri) {
    const int before = loadsFinished_;
    webkit_web_view_load_uri(view_, uri.c_str());
    // Requires a finish seen after this load began and a view that is no longer loading, bounded
    // at 20 s.
    return test::runUntil([&] { return loadsFinished_ > before && !webkit_web_view_is_loading(view_); }, 20000ms);
  }
  // The view has no URI before its first load; that case becomes an empty string.
  std::string uri() const { return webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : ""; }
  void evaluate(const std::string& script, const char* world = nullptr) {
    test::evaluateScript(view_, script, world, 10000ms);
  }
  // A round trip to the page after every question the delegate asked it: once
  // it is back, their answers have been acted on.
  void settle() { evaluate("0", ScriptBridge::focusWorld); }

  // Runs `body` as an async function in the page and gives its result as text.
  std::string callForText(const std::string& body) {
    // An unanswered call fails the expectation and names the script; a script error yields empty
    // text.
    const test::ScriptAnswer answer = test::callFunction(view_, body, nullptr, 10000ms);
    EXPECT_TRUE(answer.answered) << body;
    return answer.error ? "" : answer.text;
  }

  test::ServiceProxy proxy_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Declared after view_, so the reference binds to a member that already exists.
  FakeMain main_{view_};
  std::vector<std::string> routed_, launched_;
  int loadsFinished_ = 0;
};

TEST_F(NavigationGuiTest, HttpServicePageIsUpgradedAndTheWorkspaceHearsOnlyHttps) {
  // The link uses plain http with an explicit :80. The delegate must upgrade it, so everything
  // below expects only the https URL.
  serve("/explore", "<a id=plain href=\"http://www.xiaohongshu.com:80/explore/abc\">note</a>");
  serve("/explore/abc", "<title>note</title><p>note</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/explore"));
  // Drops what the first load recorded, so only the click's navigation is checked.
  main_.requested.clear();
  main_.statuses.clear();
  evaluate("document.getElementById('plain').click(); 0");
  // finishes > 1 because the initial load already finished once.
  ASSERT_TRUE(test::runUntil([&] { return uri() == kWeb + "/explore/abc" && main_.finishes > 1; }, 20000ms)) << uri();
  EXPECT_EQ(main_.loads, (std::vector<std::string>{kWeb + "/explore/abc"}));
  EXPECT_EQ(main_.requested, (std::vector<std::string>{kWeb + "/explore/abc"}));
  EXPECT_EQ(main_.statuses, (std::vector<int>{200}));
  EXPECT_EQ(proxy_.server().requestCount("/explore/abc"), 1u);
  // installs was reset to 0 in SetUp, so this shows the navigation installed the scripts again.
  EXPECT_GE(main_.installs, 1);
  // No request ever left in plain text.
  for (const auto& tunnel : proxy_.tunnels()) EXPECT_NE(tunnel.find(":443"), std::string::npos) << tunnel;
}

TEST_F(NavigationGuiTest, MainFrameAboutBlankIsBlockedWithTheLogLine) {
  serve("/explore", "<p>home</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/explore"));
  main_.requested.clear();
  navigationLog().clear();
  webkit_web_view_load_uri(view_, "about:blank");
  ASSERT_TRUE(test::runUntil(
      [&] {
        for (const auto& line : navigationLog())
          if (line == "Marrowfinch blocked navigation: about://blank") return true;
        return false;
      },
      10000ms));
  // A grace period so a late request or route would show up before checking there was none.
  test::runFor(300ms);
  EXPECT_TRUE(main_.requested.empty());
  EXPECT_TRUE(routed_.empty());
}

TEST_F(NavigationGuiTest, IframeOfAServicePageLoadsWithoutTouchingTheWorkspace) {
  // Four frames: a same-host path that should load, a second host of the service, plain http and a
  // data URL. None of them may reach the main-view callbacks.
  serve("/frames", "<p>outer</p><iframe src=\"/inner\"></iframe><iframe src=\"https://creator.xiaohongshu.com/x\"></iframe>"
                   "<iframe src=\"http://www.xiaohongshu.com/plain\"></iframe><iframe src=\"data:text/html,x\"></iframe>");
  serve("/inner", "<p>inner</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/frames"));
  ASSERT_TRUE(test::runUntil([&] { return proxy_.server().requestCount("/inner") > 0; }, 10000ms));
  // After the inner frame's request, a short wait lets the other frames' decisions land.
  test::runFor(500ms);
  EXPECT_EQ(uri(), kWeb + "/frames");
  EXPECT_EQ(main_.requested, (std::vector<std::string>{kWeb + "/frames"}));
  EXPECT_EQ(main_.statuses, (std::vector<int>{200}));
  EXPECT_EQ(main_.finishes, 1);
  EXPECT_TRUE(main_.loads.empty());  // the http frame did not navigate the main view
  EXPECT_TRUE(routed_.empty());
  // The http frame was never fetched, not even after an upgrade.
  EXPECT_EQ(proxy_.server().requestCount("/plain"), 0u);
}

TEST_F(NavigationGuiTest, WindowOpenNeverMakesAViewAndReachesTheLauncher) {
  serve("/explore", "<p>home</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/explore"));
  int created = 0;
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer count) -> GtkWidget* {
                     ++*static_cast<int*>(count);
                     return nullptr;
                   }),
                   &created);
  // The view never makes a new window for this; the URL must reach the launcher exactly as given,
  // query included.
  evaluate("window.open('https://example.org/elsewhere?x=1', '_blank'); 0");
  ASSERT_TRUE(test::runUntil([&] { return !launched_.empty(); }, 10000ms));
  EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.org/elsewhere?x=1"}));
  evaluate("window.open('tel:+8612345'); 0");
  test::runFor(300ms);
  // The tel: link launches nothing, so the count stays 1 and the page stays put.
  EXPECT_EQ(launched_.size(), 1u);
  EXPECT_EQ(uri(), kWeb + "/explore");
}

TEST_F(NavigationGuiTest, FollowedLinkToAnOutsideSiteIsRoutedScriptNavigationIsNot) {
  serve("/explore", "<a id=out href=\"https://example.org/page\">out</a><a id=mail href=\"mailto:a@example.org\">mail</a>");
  ASSERT_TRUE(loadAndWait(kWeb + "/explore"));
  navigationLog().clear();
  // A followed link the main view cannot load at all: the top document's own, so logged and routed.
  evaluate("document.getElementById('mail').click(); 0");
  ASSERT_TRUE(test::runUntil([&] { return !launched_.empty(); }, 10000ms));
  EXPECT_EQ(launched_, (std::vector<std::string>{"mailto:a@example.org"}));
  EXPECT_EQ(navigationLog().back(), "Marrowfinch blocked navigation: mailto://a@example.org");
  evaluate("document.getElementById('out').click(); 0");
  ASSERT_TRUE(test::runUntil([&] { return launched_.size() == 2; }, 10000ms));
  EXPECT_EQ(launched_.back(), "https://example.org/page");
  EXPECT_EQ(navigationLog().back(), "Marrowfinch blocked navigation: https://example.org/page");
  // Neither click reached the main view; only the initial load is recorded.
  EXPECT_EQ(main_.requested, (std::vector<std::string>{kWeb + "/explore"}));
  // The page's own script sends the main frame to an outside site: logged, not routed.
  ASSERT_TRUE(loadAndWait(kWeb + "/explore"));
  const std::size_t routes = routed_.size();
  navigationLog().clear();
  evaluate("location.href = 'https://example.org/script'; 0");
  ASSERT_TRUE(test::runUntil([&] { return !navigationLog().empty(); }, 10000ms));
  // The log was cleared just before, so the first line must be this script navigation's.
  EXPECT_EQ(navigationLog().front(), "Marrowfinch blocked navigation: https://example.org/script");
  EXPECT_EQ(routed_.size(), routes);
}

// A note page's frames: whatever they follow or are sent to stays in the
// frame; what a sub-frame may not load is cancelled without a log line, a
// route or anything reaching the main view.
TEST_F(NavigationGuiTest, SubFrameNavigationsNeverReachTheMainView) {
  const std::string links =
      "<a id=http href='http://www.xiaohongshu.com/explore/abc'>note</a>"
      "<a id=mail href='mailto:a@example.org'>mail</a>"
      "<a id=plain href='http://example.org/'>plain</a>"
      "<a id=home href='marrowfinch://app/home.html'>home</a>"
      "<a id=settings href='marrowfinch://app/settings.html'>settings</a>"
      "<a id=inframe href='https://www.xiaohongshu.com/explore/inframe'>in the frame</a>";
  // The links sit in a srcdoc frame, so every click below is a sub-frame navigation.
  serve("/explore/note", "<p>note</p><iframe id=f srcdoc=\"" + links + "\"></iframe>");
  serve("/explore/abc", "<p>abc</p>");
  serve("/explore/inframe", "<p>in the frame</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/explore/note"));
  // The srcdoc frame parses after the outer load finishes, so this waits until its links exist.
  ASSERT_TRUE(test::runUntil(
      [&] { return callForText("return String(!!document.getElementById('f').contentDocument.getElementById('http'));") == "true"; },
      10000ms));
  main_.prefersHome = false;  // a home page accepted as the main frame's would send the main view home
  main_.requested.clear();
  main_.installs = 0;
  navigationLog().clear();
  const std::string frame = "document.getElementById('f').contentDocument";
  for (const char* id : {"http", "mail", "plain", "home", "settings"}) {
    // settle() after each click lets the delegate's decision be acted on before the next click.
    evaluate(frame + ".getElementById('" + id + "').click(); 0");
    settle();
  }
  for (const char* target : {"data:text/html,x", "http://www.xiaohongshu.com/explore/abc", "marrowfinch://app/home.html"}) {
    // The same targets pushed by script into the frame rather than followed from a link.
    evaluate("document.getElementById('f').contentWindow.location.href = '" + std::string(target) + "'; 0");
    settle();
  }
  evaluate("const b = URL.createObjectURL(new Blob(['x'], {type: 'text/html'}));"
           "document.getElementById('f').contentWindow.location.href = b; 0");
  settle();
  // None of these navigations caused the scripts to be installed again.
  EXPECT_EQ(main_.installs, 0);
  // What a sub-frame may load still loads there.
  evaluate(frame + ".getElementById('inframe').click(); 0");
  ASSERT_TRUE(test::runUntil([&] { return proxy_.server().requestCount("/explore/inframe") > 0; }, 10000ms));
  settle();

  EXPECT_EQ(uri(), kWeb + "/explore/note");
  // gtest builds a streamed message only on failure, so front() is read only when the vector is
  // not empty.
  EXPECT_TRUE(main_.loads.empty()) << main_.loads.front();
  EXPECT_TRUE(main_.requested.empty());
  EXPECT_TRUE(main_.homes.empty());
  EXPECT_TRUE(routed_.empty()) << routed_.front();
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(navigationLog().empty()) << navigationLog().front();
  EXPECT_EQ(proxy_.server().requestCount("/explore/abc"), 0u);
  // Only the initial main-frame load ever finished in the main view.
  EXPECT_EQ(main_.finishes, 1);
}

// The local home page loads only as the main frame's: in a frame of a service
// page it is refused; asked for by the application it is the main frame's.
TEST_F(NavigationGuiTest, TheLocalHomePageInASubFrameIsRefused) {
  main_.prefersHome = false;
  // A home-page frame next to an ordinary one; the ordinary frame's request shows the page's
  // frames were processed.
  serve("/framed", "<p>outer</p><iframe src=\"marrowfinch://app/home.html\"></iframe><iframe src=\"/inner\"></iframe>");
  serve("/inner", "<p>inner</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/framed"));
  ASSERT_TRUE(test::runUntil([&] { return proxy_.server().requestCount("/inner") > 0; }, 10000ms));
  settle();
  EXPECT_TRUE(main_.homes.empty());
  EXPECT_EQ(uri(), kWeb + "/framed");
  EXPECT_TRUE(navigationLog().empty()) << navigationLog().front();

  // Loaded directly into the main frame, the home page reaches openHome, with browsing recorded as
  // true.
  webkit_web_view_load_uri(view_, "marrowfinch://app/home.html");
  ASSERT_TRUE(test::runUntil([&] { return !main_.homes.empty(); }, 10000ms));
  EXPECT_EQ(main_.homes, std::vector<bool>{true});
}

TEST_F(NavigationGuiTest, PromptGetsNoTextCameraIsDeniedAlertBecomesANotice) {
  serve("/explore", "<p>home</p>");
  ASSERT_TRUE(loadAndWait(kWeb + "/explore"));
  // The page's prompt gets no text back, and doing so logs no warning or critical.
  EXPECT_EQ(callForText("return String(prompt('名字', 'x'));"), "null");
  EXPECT_TRUE(criticals().empty()) << criticals().front();
  // Camera and microphone: denied at once, no dialog.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view_), TRUE);
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view_), TRUE);
  EXPECT_EQ(callForText("try { await navigator.mediaDevices.getUserMedia({video: true, audio: true}); return 'granted'; }"
                        " catch (e) { return e.name; }"),
            "NotAllowedError");
  evaluate("alert('页面 <b>提示</b>'); 0");
  ASSERT_TRUE(test::runUntil([&] { return !main_.notices.empty(); }, 5000ms));
  // The alert text reaches the notice verbatim, markup included.
  EXPECT_EQ(main_.notices.front(), "页面 <b>提示</b>");
}

}  // namespace
}  // namespace mrf
