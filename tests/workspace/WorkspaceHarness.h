#pragma once
// A workspace controller in a real window under Xvfb, around the recording web
// view port, on virtual time, with the real settings store, a recording shell
// and a resolver whose hops the test answers by hand: the fixture of every
// suite that drives one workspace (search, navigation, failures, media
// feedback, popovers and menus, find and copying, the shell's bridge and menus).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/InputComposition.h"
#include "mrf/BuildConfig.h"
#include "platform/MainDispatch.h"
#include "store/LocalStore.h"
#include "tests/kit/KitTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "tests/workspace/WorkspaceFakes.h"
#include "web/SharedNoteResolver.h"
#include "workspace/WorkspaceController.h"

namespace mrf::test {

inline Url webUrl(const std::string& path) {
  std::string text = "https://";
  text.append(build::webHost).append(path);
  return Url::parse(text).value();
}

// A note page's address on the service.
inline const std::string kNoteId = "64a1b2c3d4e5f60718293a4b";
inline Url noteUrl(const std::string& id = kNoteId) { return webUrl("/explore/" + id); }
inline std::string shortLink(const std::string& path) { return std::string("https://") + build::shortDomainA + path; }

// Short-link hops held until the test answers them; a cancelled hop ends as
// the transport's cancellation, as the real loader does.
class HeldHops {
 public:
  struct Hop {
    SharedNoteResolver::HopRequest request;
    std::function<void(SharedNoteResolver::HopResult)> done;
    bool answered = false;
  };

  SharedNoteResolver::HopLoader loader() {
    return [this](const SharedNoteResolver::HopRequest& request, GCancellable* cancellable,
                  std::function<void(SharedNoteResolver::HopResult)> done) {
      auto hop = std::make_shared<Hop>(Hop{request, std::move(done)});
      hops.push_back(hop);
      auto* weak = new std::weak_ptr<Hop>(hop);
      g_cancellable_connect(
          cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
            auto held = static_cast<std::weak_ptr<Hop>*>(data)->lock();
            if (!held) return;
            postToMain([held] { HeldHops::finish(*held, {std::nullopt, PortableError{errordomain::url, -999, "cancelled"}}); });
          }),
          weak, +[](gpointer data) { delete static_cast<std::weak_ptr<Hop>*>(data); });
    };
  }
  // Answers the oldest open hop with a redirect or status.
  void answer(int status, std::optional<std::string> location = std::nullopt) {
    for (auto& hop : hops) {
      if (hop->answered) continue;
      SharedNoteResolver::HopResponse response{hop->request.url, status, std::move(location), true};
      finish(*hop, {response, std::nullopt});
      return;
    }
    ADD_FAILURE() << "no open hop";
  }
  std::size_t open() const {
    std::size_t n = 0;
    for (const auto& hop : hops) n += hop->answered ? 0 : 1;
    return n;
  }
  std::vector<std::shared_ptr<Hop>> hops;

 private:
  static void finish(Hop& hop, SharedNoteResolver::HopResult result) {
    if (hop.answered) return;
    hop.answered = true;
    hop.done(std::move(result));
  }
};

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
    environment.resourceFolder = bundleResourcePath();
    environment.openExternal = [this](const Url& url) { opened.push_back(url); };
    environment.makeResolver = [this] { return std::make_shared<SharedNoteResolver>(hops.loader()); };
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

  // A key press the field's input method declined: emitted by the text
  // widget's own key controller, the one that asks the input method, as GTK
  // does once the input method let the key through. True when it was used.
  static bool pressKey(Gtk::Editable& field, guint keyval, Gdk::ModifierType state = Gdk::ModifierType(0)) {
    GtkEventController* keys = InputComposition::keyController(field);
    EXPECT_NE(keys, nullptr) << "the field's text widget has no input-method key controller";
    gboolean handled = FALSE;
    if (keys) g_signal_emit_by_name(keys, "key-pressed", keyval, 0u, static_cast<GdkModifierType>(state), &handled);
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
  // Shows `url` in the fake view as a new history entry.
  void show(const Url& url) { page->visit(url); }

  // Puts the workspace on a note page, as a page report would.
  void onNote(const Url& url = noteUrl()) {
    page->current = url;
    controller->session.page = WorkspacePage::note;
  }

  // A report of the page shown, with `extra` merged in.
  Json reportOf(const Json& extra = Json::object()) const {
    Json payload = {{"url", page->current ? page->current->toString() : ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it) payload[it.key()] = it.value();
    return payload;
  }

  // Runs openSharedText and waits for its outcome.
  WorkspaceController::SharedTextOutcome openShared(const std::string& text) {
    std::optional<WorkspaceController::SharedTextOutcome> outcome;
    controller->openSharedText(text, [&](const WorkspaceController::SharedTextOutcome& o) { outcome = o; });
    EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }, std::chrono::milliseconds(5000)));
    return outcome.value_or(WorkspaceController::SharedTextOutcome{});
  }

  // Visits a results page for `keyword` and reports it, as a search would leave the workspace.
  void visitResults(const std::string& keyword, double y = 0) {
    show(webUrl("/search_result?keyword=" + url::percentEncode(keyword) + "&source=web_explore_feed"));
    controller->navigationFinished();
    controller->report(reportOf({{"y", y}}));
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

  std::size_t sentWith(const std::string& key) const {
    std::size_t n = 0;
    for (const auto& payload : shell.sent) n += payload.contains(key) ? 1 : 0;
    return n;
  }

  TempDir dir;
  VirtualClock clock;
  RecordingShell shell;
  HeldHops hops;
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
