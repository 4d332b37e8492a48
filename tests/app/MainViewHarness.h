#pragma once
// A main web view as the application makes it, beside the settings windows of
// SettingsPageHarness: the service pages' scripts in the application's world,
// the bridge attached, the test proxy for the service's hosts, in a window of
// its own that a test can size.
#include "app/gui/ScriptBridge.h"

#include "platform/Json.h"
#include "tests/app/SettingsPageHarness.h"
#include "tests/support/MainLoop.h"
#include "tests/support/gui/ScriptCall.h"
#include "tests/support/gui/ServiceProxy.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mrf::test {

class MainViewHarness : public SettingsPageHarness {
 public:
  MainViewHarness() {
    session_ = webkit_network_session_new_ephemeral();
    proxy.configure(session_);
    manager_ = webkit_user_content_manager_new();
    library().install(manager_, false, Json::object());
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager",
                                        manager_, "network-session", session_, nullptr));
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window_));
    bridge.attachMain(view);
    watch(view);
  }

  ~MainViewHarness() override {
    windows.reset();
    bridge.detach(view);
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(manager_);
    g_object_unref(session_);
  }

  void watch(WebKitWebView* v) {
    g_signal_connect(v, "load-changed", G_CALLBACK(+[](WebKitWebView* w, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<MainViewHarness*>(self)->finished.push_back(w);
                     }),
                     this);
  }

  bool waitForLoad(WebKitWebView* v, const std::function<void()>& start) {
    finished.clear();
    start();
    return runUntil(
        [&] { return std::find(finished.begin(), finished.end(), v) != finished.end() && !webkit_web_view_is_loading(v); },
        std::chrono::seconds(20));
  }
  bool load(const std::string& uri) {
    return waitForLoad(view, [&] { webkit_web_view_load_uri(view, uri.c_str()); });
  }
  bool loadHtml(const std::string& html, const std::string& base) {
    return waitForLoad(view, [&] { webkit_web_view_load_html(view, html.c_str(), base.c_str()); });
  }

  // Runs `body` as an async function in `world` (nullptr: the page's) of `target`.
  Json call(const std::string& body, const char* world = ScriptBridge::focusWorld, WebKitWebView* target = nullptr) {
    const ScriptAnswer answer = callFunction(target ? target : view, body, world);
    EXPECT_TRUE(answer.answered) << body;
    if (!answer.answered) return Json();
    if (answer.error) return Json{{"scriptError", *answer.error}};
    if (answer.json.empty()) return Json("#undefined");
    return json::tryParse(answer.json, {.allowTopLevelScalar = true}).value_or(Json("#unparsed"));
  }
  // A script of the test's own in the application's world of every frame of the main view.
  void addToEveryFrame(const std::string& source, WebKitUserScriptInjectionTime time) {
    WebKitUserScript* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                time, ScriptBridge::focusWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
  }
  // The bridge script as the service's pages get it.
  std::string bridgeScript() { return library().stableScripts(false).front().source; }
  // The main view's scripts again, with `snapshot` as their start-up snapshot.
  void installSnapshot(const Json& snapshot) { library().install(manager_, false, snapshot); }
  // Sizes the window, so the view, and waits until the page has the new viewport.
  bool resize(int width, int height) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    const Json size = Json::array({width, height});
    return runUntil([&] { return call("return [innerWidth, innerHeight];", nullptr) == size; },
                    std::chrono::seconds(10));
  }

  ServiceProxy proxy;
  WebKitWebView* view = nullptr;
  std::vector<WebKitWebView*> finished;

 private:
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace mrf::test
