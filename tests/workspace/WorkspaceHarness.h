#pragma once
// A workspace controller in a real window under Xvfb, around the recording web
// view port, on virtual time, with the real settings store: the fixture of the
// behaviour suites (media feedback, popovers and menus, find and copying).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mrf/BuildConfig.h"
#include "store/LocalStore.h"
#include "tests/kit/KitTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "tests/workspace/WorkspaceFakes.h"
#include "workspace/WorkspaceController.h"

namespace mrf::test {

inline Url webUrl(const std::string& path) {
  std::string text = "https://";
  text.append(build::webHost).append(path);
  return Url::parse(text).value();
}

// A note page's address on the service.
inline Url noteUrl(const std::string& id = "64f0c0ffee0000000000beef") { return webUrl("/explore/" + id); }

class WorkspaceHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::prepareKit();
    problemsAtStart = kittest::loggedProblems();
    store = std::make_shared<LocalStore>(dir / "settings.json",
                                         json::parse(readFile(resourcePath("Web/app-metadata.json"))));
    page = std::make_shared<FakeWebViewPort>();
    WorkspaceEnvironment environment;
    environment.clock = &clock;
    environment.resourceFolder = resourcePath(".");
    environment.openExternal = [this](const Url& url) { opened.push_back(url); };
    environment.revealFile = [this](const std::filesystem::path& file) { revealed.push_back(file); };
    auto* recorder = &shell;
    controller = std::make_unique<WorkspaceController>(
        page, store, [recorder](const Json& payload) { recorder->sent.push_back(payload); },
        [recorder] { ++recorder->settingsOpened; },
        [this, recorder](const std::string& command) {
          recorder->windowActions.push_back(command);
          if (onWindowAction) onWindowAction(command);
        },
        [this] { return readingPreferences; },
        [this, recorder](const Json& patch) {
          if (refusePreferences) throw std::runtime_error("refused");
          recorder->preferencePatches.push_back(patch);
        },
        [recorder](bool dark) { recorder->themes.push_back(dark); }, environment);
    controller->setMediaAction([recorder](const std::string& command) { recorder->mediaActions.push_back(command); });
    window.set_child(controller->root);
    window.set_default_size(1000, 700);
    controller->setSmallWindow(false, 1000, false);
    shell.sent.clear();
  }

  // Sends a key press to the capture-phase key handlers of `widget`, as the
  // window would; true when one of them handled it.
  static bool pressKey(Gtk::Widget& widget, guint keyval, Gdk::ModifierType state = Gdk::ModifierType(0)) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    bool handled = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !handled; ++i) {
      auto* each = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
      if (GTK_IS_EVENT_CONTROLLER_KEY(each) && gtk_event_controller_get_propagation_phase(each) == GTK_PHASE_CAPTURE) {
        gboolean result = FALSE;
        g_signal_emit_by_name(each, "key-pressed", keyval, 0u, static_cast<GdkModifierType>(state), &result);
        handled = result;
      }
      g_object_unref(each);
    }
    g_object_unref(controllers);
    return handled;
  }

  void TearDown() override {
    controller->shutdown();
    window.unset_child();
    controller.reset();
    window.hide();
    kittest::settle(20);
    EXPECT_EQ(kittest::loggedProblems(), problemsAtStart) << "GTK warnings or criticals";
  }

  void show() { kittest::showAndSettle(window); }

  // Puts the workspace on a note page, as a page report would.
  void onNote(const Url& url = noteUrl()) {
    page->current = url;
    controller->session.page = WorkspacePage::note;
  }

  std::string clipboardText() {
    std::string text;
    bool done = false;
    controller->root.get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
      try {
        text = controller->root.get_clipboard()->read_text_finish(result);
      } catch (const Glib::Error&) {
      }
      done = true;
    });
    runUntil([&] { return done; }, std::chrono::seconds(3));
    return text;
  }

  std::vector<Json> commands(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& payload : shell.sent) {
      if (payload.contains("command") && payload["command"].value("name", "") == name) out.push_back(payload["command"]);
    }
    return out;
  }

  TempDir dir;
  VirtualClock clock;
  RecordingShell shell;
  std::vector<Url> opened;
  std::vector<std::filesystem::path> revealed;
  std::function<void(const std::string&)> onWindowAction;
  Json readingPreferences = Json{{"mode", "standard"}, {"readingText", "medium"}, {"readingTheme", "system"}};
  bool refusePreferences = false;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<FakeWebViewPort> page;
  Gtk::Window window;
  std::unique_ptr<WorkspaceController> controller;
  int problemsAtStart = 0;
};

}  // namespace mrf::test
