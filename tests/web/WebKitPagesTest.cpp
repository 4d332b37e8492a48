// The scheme server and the injected scripts in a real WebKitWebView.
#include "web/BundleResources.h"
#include "web/WebScriptLibrary.h"
#include "web/gui/BundleResourcesScheme.h"

#include "platform/Json.h"
#include "tests/support/MainLoop.h"
#include "tests/support/gui/ScriptCall.h"
#include "tests/support/gui/ViewSnapshot.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mrf {
namespace {

using namespace std::chrono_literals;

const char* kWorld = "marrowfinch.focus";

std::filesystem::path resourceRoot() { return std::filesystem::path(MRF_TEST_SOURCE_DIR) / "resources" / "Web"; }

Json metadata() {
  std::FILE* f = std::fopen((resourceRoot() / "app-metadata.json").c_str(), "rb");
  std::string text;
  char buffer[4096];
  for (std::size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  if (f) std::fclose(f);
  return json::parse(text);
}

struct Messages {
  std::vector<Json> received;
};

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* messages = static_cast<Messages*>(data);
  char* text = jsc_value_to_json(value, 0);
  Json body = text ? json::tryParse(text).value_or(Json()) : Json();
  g_free(text);
  messages->received.push_back(body);
  Json answer = nullptr;
  if (body.is_object() && body.value("operation", "") == "get")
    answer = {{"values", {{"currentIntent", "周末咖啡"}}}, {"foreground", true}};
  std::string json = answer.dump();
  JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), json.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// One web view in a window, with its own context, content manager and an
// ephemeral network session, so nothing of a real user is touched.
class PageView {
 public:
  explicit PageView(std::shared_ptr<BundleResources> resources) {
    context_ = webkit_web_context_new();
    registerBundleResources(context_, std::move(resources));
    manager_ = webkit_user_content_manager_new();
    session_ = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         manager_, "network-session", session_, nullptr));
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       auto* me = static_cast<PageView*>(self);
                       const char* uri = webkit_web_view_get_uri(view);
                       // Only the end of the load asked for counts, not a late event of an earlier one.
                       if (event == WEBKIT_LOAD_FINISHED && uri && me->expected_ == uri) me->finished_ = true;
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) -> gboolean {
                       auto* me = static_cast<PageView*>(self);
                       // An earlier load that the next one cancels says nothing about the next one.
                       if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
                       me->failedDomain_ = g_quark_to_string(error->domain);
                       me->failedCode_ = error->code;
                       return TRUE;  // no error page: its own load would race the next one
                     }),
                     this);
  }
  ~PageView() {
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(session_);
    g_object_unref(manager_);
    g_object_unref(context_);
  }

  void listen(const char* world, Messages& messages) {
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "marrowfinch", world));
    g_signal_connect(manager_, "script-message-with-reply-received::marrowfinch", G_CALLBACK(&onMessage), &messages);
  }

  bool load(const std::string& uri) {
    finished_ = false;
    expected_ = uri;
    failedDomain_.clear();
    failedCode_ = 0;
    webkit_web_view_load_uri(view_, uri.c_str());
    return test::runUntil([&] { return finished_; }, 20000ms);
  }

  // Loads a URI that must fail; returns the GError code (0 when it did not fail).
  int loadFailure(const std::string& uri) {
    failedDomain_.clear();
    failedCode_ = 0;
    webkit_web_view_load_uri(view_, uri.c_str());
    test::runUntil([&] { return failedCode_ != 0; }, 10000ms);
    return failedCode_;
  }

  // Runs `body` as an async function in `world` (nullptr: the page's) and
  // returns the result as JSON text ("undefined" when it has none).
  std::string call(const std::string& body, const char* world = nullptr) {
    const test::ScriptAnswer answer = test::callFunction(view_, body, world, 10000ms);
    EXPECT_TRUE(answer.answered) << body;
    if (!answer.answered) return "";
    if (answer.error) return "error: " + *answer.error;
    if (answer.undefined) return "undefined";
    return answer.json.empty() ? "null" : answer.json;
  }

  // Mean luminance (0..255) of what the view shows; saves a PNG when `file` is given.
  double snapshotLuminance(const std::string& file = {}) {
    GdkTexture* texture = test::snapshotView(view_);
    if (!texture) return -1;
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(w) * h * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
    double sum = 0;
    for (std::size_t p = 0; p + 3 < pixels.size(); p += 4)  // BGRA
      sum += 0.0722 * pixels[p] + 0.7152 * pixels[p + 1] + 0.2126 * pixels[p + 2];
    if (!file.empty()) gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    return sum / (static_cast<double>(w) * h);
  }

  WebKitUserContentManager* manager() const { return manager_; }
  const std::string& failedDomain() const { return failedDomain_; }
  int failedCode() const { return failedCode_; }

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool finished_ = false;
  std::string expected_;
  std::string failedDomain_;
  int failedCode_ = 0;
};

class WebKitPages : public testing::Test {
 protected:
  Json meta = metadata();
  std::shared_ptr<BundleResources> resources =
      std::make_shared<BundleResources>(resourceRoot(), BundleResources::allowedPaths(meta));
  WebScriptLibrary library{resourceRoot(), meta, kWorld};
  Json snapshot = {{"startupSettings", {{"enabled", true}}},
                   {"windowPreferences", {{"mode", "standard"}, {"readingText", "medium"}}},
                   {"dark", true},
                   {"sidebarCollapsed", true},
                   {"nativeNoteClose", true}};
};

TEST_F(WebKitPages, HomePageLoadsWithTheServiceScriptsAndRelaysToTheBridge) {
  PageView page(resources);
  Messages messages;
  page.listen(kWorld, messages);
  EXPECT_TRUE(library.install(page.manager(), false, snapshot));
  EXPECT_FALSE(library.install(page.manager(), false, json::parse(json::canonical(snapshot))));
  EXPECT_EQ(WebScriptLibrary::installedKey(page.manager()), json::canonical(snapshot));

  ASSERT_TRUE(page.load("marrowfinch://app/home.html"));
  EXPECT_EQ(page.failedDomain(), "");
  // Served as UTF-8 HTML, with the page's own scripts allowed by its policy.
  EXPECT_EQ(page.call("return document.characterSet;"), "\"UTF-8\"");
  EXPECT_EQ(page.call("return document.querySelector('h1').textContent;"), "\"想找什么？\"");
  EXPECT_EQ(page.call("return typeof window.Marrowfinch;"), "\"object\"");
  EXPECT_EQ(page.call("return document.getElementById('mark').naturalWidth > 0;"), "true");

  // The injected scripts live in their own world; the page world never sees them.
  EXPECT_EQ(page.call("return typeof window.__mrfMacBrowsing;"), "\"undefined\"");
  EXPECT_EQ(page.call("return typeof window.webkit?.messageHandlers?.marrowfinch;"), "\"undefined\"");
  EXPECT_EQ(page.call("return [typeof window.__mrfMacBrowsing, typeof window.__mrfMacReader, typeof window.__mrfMacMedia, "
                      "typeof window.__mrfMacWorkspace, typeof window.__mrfMacReceive].join();",
                      kWorld),
            "\"object,object,object,function,function\"");
  EXPECT_EQ(page.call("return [window.__mrfMacStartupSnapshot.dark, window.__mrfMac.config.local, "
                      "typeof window.__mrfMacCompactStyle, window.__mrfMac.isHome];",
                      kWorld),
            "[true,false,\"string\",true]");
  EXPECT_EQ(page.call("return document.documentElement.hasAttribute('dark');"), "true");

  // The page's request crosses to the bridge through the relay and back, with
  // the word of the document that sent it.
  const Json home = {{"url", "marrowfinch://app/home.html"}, {"top", true}};
  ASSERT_TRUE(test::runUntil([&] { return !messages.received.empty(); }, 5000ms));
  EXPECT_EQ(messages.received.front(), Json({{"operation", "get"}, {"payload", {"currentIntent"}}, {"frame", home}}));
  EXPECT_TRUE(test::runUntil([&] { return page.call("return document.getElementById('resume-text').textContent;") ==
                                          "\"周末咖啡\""; }, 5000ms));
  EXPECT_EQ(page.call("return await Marrowfinch.request('submitHomeSearch', '咖啡 推荐');"), "null");
  EXPECT_EQ(messages.received.back(),
            Json({{"operation", "submitHomeSearch"}, {"payload", "咖啡 推荐"}, {"frame", home}}));
  // Operations the home page may not use never leave the page.
  std::size_t before = messages.received.size();
  EXPECT_EQ(page.call("try { await Marrowfinch.request('closeSettings'); return 'answered'; } catch (e) { return e.message; }"),
            "\"本地设置操作失败，请重试。\"");
  EXPECT_EQ(messages.received.size(), before);

  // Pushes reach the page world through the relay.
  page.call("window.__mrfMacReceive({dark: false, changes: {currentIntent: {newValue: '露营'}}}); return 0;", kWorld);
  EXPECT_TRUE(test::runUntil([&] { return page.call("return document.getElementById('resume-text').textContent;") ==
                                          "\"露营\""; }, 5000ms));
  EXPECT_EQ(page.call("return document.documentElement.hasAttribute('dark');"), "false");

  // Page functions answer as the workspace expects.
  EXPECT_EQ(page.call("return window.__mrfMacBrowsing?.closeNote?.() ?? 'missing';", kWorld), "\"missing\"");
  EXPECT_EQ(page.call("return window.__mrfMacBrowsing?.noteHasDraft?.() ?? null;", kWorld), "false");
  EXPECT_EQ(page.call("return window.__mrfMacBrowsing?.activate('home') ?? false;", kWorld), "false");
  Json found = json::parse(page.call("window.__mrfMacReader?.begin(); return ((v)=>window.__mrfMacReader?.find(v.query,"
                                     "v.direction,v.advance))({\"query\":\"搜索\",\"direction\":1,\"advance\":false});",
                                     kWorld));
  EXPECT_GE(found.value("count", 0), 2);
  EXPECT_EQ(found.value("index", 0), 1);
  EXPECT_EQ(found.value("bounded", true), false);
  Json next = json::parse(page.call("return window.__mrfMacReader.find('搜索', -1, true);", kWorld));
  EXPECT_EQ(next.value("index", 0), found.value("count", 0));  // backwards from the first wraps to the last
  EXPECT_EQ(page.call("return window.__mrfMacReader.find('x'.repeat(201), 1, false);", kWorld), "{\"error\":\"query-too-long\"}");
  EXPECT_EQ(page.call("return window.__mrfMacWorkspace?.({name:'capturePosition'}).url;", kWorld),
            "\"marrowfinch://app/home.html\"");
}

TEST_F(WebKitPages, AllowListsKeepScriptsOffOtherPagesAndRefusalsFailTheLoad) {
  PageView page(resources);
  ASSERT_TRUE(library.install(page.manager(), false, snapshot));
  // A changed snapshot replaces the scripts; a failing build leaves them as they were.
  Json changed = snapshot;
  changed["dark"] = false;
  EXPECT_TRUE(library.install(page.manager(), false, changed));
  EXPECT_EQ(WebScriptLibrary::installedKey(page.manager()), json::canonical(changed));
  Json unencodable = snapshot;
  unencodable["startupSettings"]["pausedUntil"] = std::nan("");
  EXPECT_THROW(library.install(page.manager(), false, unencodable), JsonError);
  EXPECT_EQ(WebScriptLibrary::installedKey(page.manager()), json::canonical(changed));
  ASSERT_TRUE(page.load("marrowfinch://app/privacy.html"));
  EXPECT_EQ(page.call("return document.title;"), "\"Marrowfinch 隐私说明\"");
  EXPECT_EQ(page.call("return typeof window.__mrfMac;", kWorld), "\"undefined\"");

  EXPECT_EQ(page.loadFailure("marrowfinch://app/app-metadata.json"), -1102);
  EXPECT_EQ(page.failedDomain(), "NSURLErrorDomain");
  EXPECT_EQ(page.loadFailure("marrowfinch://open/home.html"), -1002);
  EXPECT_EQ(page.loadFailure("marrowfinch://app/HOME.html"), -1102);
}

TEST_F(WebKitPages, SettingsPageGetsTheLocalBridgeInItsOwnWorld) {
  PageView page(resources);
  Messages messages;
  page.listen(nullptr, messages);
  EXPECT_TRUE(library.install(page.manager(), true, Json::object()));
  EXPECT_FALSE(library.install(page.manager(), true, snapshot));  // the key of local pages ignores the snapshot
  ASSERT_TRUE(page.load("marrowfinch://app/settings.html"));
  EXPECT_EQ(page.call("return [typeof window.__mrfMac, window.__mrfMac.config.local, typeof window.__mrfMacStartupSnapshot];"),
            "[\"object\",true,\"undefined\"]");
  // The settings rows come from the manifest; the page asks the store with their defaults.
  EXPECT_TRUE(test::runUntil([&] { return messages.received.size() >= 2; }, 5000ms));
  bool askedWithDefaults = false;
  for (const Json& m : messages.received)
    if (m.value("operation", "") == "get" && m.contains("payload") && m["payload"].is_object())
      askedWithDefaults = m["payload"].value("enabled", false) == true && m["payload"].value("reminderMinutes", 0) == 20;
  EXPECT_TRUE(askedWithDefaults);
  EXPECT_GE(std::stoi(page.call("return document.querySelectorAll('[data-settings-group] .row').length;")), 8);
  page.call("window.__mrfMacReceive({settingsCategory: 'app'}); return 0;");
  EXPECT_EQ(page.call("return document.getElementById('app').hasAttribute('shown');"), "true");

  // Another party cleared the scripts through the library: the next install restores them.
  WebScriptLibrary::removeAll(page.manager());
  EXPECT_FALSE(WebScriptLibrary::installedKey(page.manager()));
  EXPECT_TRUE(library.install(page.manager(), true, Json::object()));
}


// The local pages paint their light and dark appearance (set MRF_WEB_SNAPSHOT_DIR to keep the PNGs).
TEST_F(WebKitPages, LocalPagesPaintLightAndDark) {
  const char* keep = std::getenv("MRF_WEB_SNAPSHOT_DIR");
  for (const char* pagePath : {"home.html", "settings.html", "privacy.html"}) {
    double luminance[2] = {0, 0};
    for (bool dark : {false, true}) {
      PageView page(resources);
      const bool home = std::string(pagePath) == "home.html";
      Json snap = snapshot;
      snap["dark"] = dark;
      library.install(page.manager(), !home, snap);
      ASSERT_TRUE(page.load(std::string("marrowfinch://app/") + pagePath));
      // As the shell's appearance rule does for the settings and privacy windows.
      page.call(std::string("document.documentElement.toggleAttribute('dark',") + (dark ? "true" : "false") + "); return 0;");
      test::runFor(400ms);
      luminance[dark] = page.snapshotLuminance(keep ? std::string(keep) + "/" + pagePath + (dark ? ".dark.png" : ".light.png")
                                                    : std::string());
    }
    EXPECT_GT(luminance[0], 200) << pagePath;
    EXPECT_LT(luminance[1], 60) << pagePath;
  }
}

}  // namespace
}  // namespace mrf
