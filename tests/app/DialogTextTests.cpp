// The buttons of the application's alerts, panels and prompts speak Chinese
// whatever the process locale: the suite runs once under LANG=C and once
// under zh_CN.UTF-8, and reads every label inside every button of each
// dialog as it is shown.
#include "app/gui/AccountNamePrompt.h"
#include "app/gui/AppDelegate.h"
#include "app/gui/ScriptBridge.h"
#include "app/gui/SettingsWindows.h"
#include "app/gui/WebViewDelegate.h"
#include "tests/app/FakeBridgeHost.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mrf {
namespace {

using namespace std::chrono_literals;

void labelsIn(GtkWidget* widget, bool inButton, std::vector<std::string>& out) {
  inButton = inButton || GTK_IS_BUTTON(widget);
  if (inButton && GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text && *text) out.emplace_back(text);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    labelsIn(child, inButton, out);
}

// The texts shown on the buttons of a window, in widget order.
std::vector<std::string> buttonTexts(GtkWindow* window) {
  std::vector<std::string> out;
  labelsIn(GTK_WIDGET(window), false, out);
  return out;
}

bool latin(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::vector<GtkWidget*> visibleToplevels() {
  std::vector<GtkWidget*> out;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
    auto* widget = GTK_WIDGET(g_list_model_get_item(list, i));
    if (gtk_widget_get_visible(widget)) out.push_back(widget);
    g_object_unref(widget);
  }
  return out;
}

// The window that `show` brings up (a visible toplevel that was not there).
GtkWindow* shown(const std::function<void()>& show) {
  const auto before = visibleToplevels();
  show();
  GtkWindow* found = nullptr;
  test::runUntil(
      [&] {
        for (GtkWidget* widget : visibleToplevels())
          if (std::find(before.begin(), before.end(), widget) == before.end()) found = GTK_WINDOW(widget);
        return found != nullptr;
      },
      10s);
  return found;
}

class DialogText : public ::testing::Test {
 protected:
  // Checks the buttons of the window `show` brings up against `expected`, then closes it.
  void expectButtons(const char* what, const std::function<void()>& show,
                     const std::vector<std::string>& expected) {
    GtkWindow* window = shown(show);
    ASSERT_NE(window, nullptr) << what << ": nothing was shown";
    g_object_ref(window);  // answered dialogs delete themselves
    const auto texts = buttonTexts(window);
    for (const auto& text : texts) EXPECT_FALSE(latin(text)) << what << ": \"" << text << "\"";
    EXPECT_EQ(texts, expected) << what;
    gtk_window_close(window);
    test::runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s);
    g_object_unref(window);
  }
};

TEST_F(DialogText, AboutPanelAndSettingsAlertsHaveChineseButtons) {
  test::FakeBridgeHost host;
  ScriptBridge bridge(host);
  SettingsWindows::Hooks hooks;
  hooks.installLocalScripts = [](WebKitUserContentManager*) { throw std::runtime_error("脚本无法读取"); };
  SettingsWindows windows(host, bridge, std::move(hooks));
  expectButtons("about panel", [&] { windows.about(nullptr); }, {"好"});
  expectButtons("设置无法打开", [&] { windows.openSettings(); }, {"好"});
}

TEST_F(DialogText, PageAlertsConfirmsAndLoadFailuresHaveChineseButtons) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  attachWebViewDelegate(view, WebViewRole::privacy, {});
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<p>页</p>", "marrowfinch://app/privacy.html");
  ASSERT_TRUE(test::runUntil([&] { return loaded; }, 20s));
  auto script = [view](const char* code) {
    return [view, code] {
      webkit_web_view_evaluate_javascript(view, code, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
  };
  expectButtons("page alert", script("alert('页面提示')"), {"好"});
  expectButtons("page confirm", script("confirm('确定吗')"), {"确认", "取消"});
  g_signal_handlers_disconnect_by_data(view, &loaded);
  gtk_window_destroy(GTK_WINDOW(window));

  // A first load that fails before anything was shown.
  auto* fresh = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  attachWebViewDelegate(fresh, WebViewRole::privacy, {});
  expectButtons("页面暂时无法打开",
                [fresh] {
                  webViewLoadFailed(fresh, PortableError{"NSURLErrorDomain", -1003, "找不到服务器"},
                                    "https://www.xiaohongshu.com/");
                },
                {"好"});
  g_object_unref(fresh);
}

TEST_F(DialogText, StartupAlertAndAccountPromptHaveChineseButtons) {
  auto application =
      Gtk::Application::create("org.marrowfinch.tests.dialogs", Gio::Application::Flags::NON_UNIQUE);
  ASSERT_TRUE(application->register_application());
  // Outside a bundle start-up finds no resources and ends in its alert.
  auto delegate = AppDelegate::create(application);
  expectButtons("start-up alert", [&] { delegate->activate(); }, {"好"});
  expectButtons("account name prompt", [] { AccountNamePrompt::ask(nullptr, "添加账号", "账号 2", nullptr); },
                {"取消", "继续"});
}

}  // namespace
}  // namespace mrf
