/*
 * A BridgeHost for tests, backed by a real LocalStore, UserDefaults and MediaDownloadFolder that
 * live in a TempDir and go away with it. Requests that would open windows, change the window or
 * reach the system are written as strings into `calls`, either the host's list or the
 * FakeWorkspace's own. Callbacks that wait for an answer are stored instead: shared text, update
 * checks and folder opening while `holdFolder` is set. The test then invokes them itself, choosing
 * when and with what outcome. The public fields let a test preset state and read back what
 * happened.
 */
#pragma once
// A BridgeHost over real parts in a temporary folder (settings store, user
// defaults, media folder) that records every delegate service it is asked for.
#include "app/BridgeHost.h"
#include "app/BridgeOperations.h"
#include "downloads/MediaDownloadFolder.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "store/LocalStore.h"
#include "store/WindowState.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mrf::test {

// Reads the whole bundled metadata file into one string and parses it in a single pass; the host's
// LocalStore is built against the result.
inline Json appMetadata() {
  std::ifstream in(resourcePath("Web/app-metadata.json"));
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

class FakeWorkspace final : public BridgeWorkspace {
 public:
  void activateNoteTab(const std::string& tab) override { calls.push_back("activateNoteTab:" + tab); }
  void submitHomeSearch(const std::string& text) override { calls.push_back("submitHomeSearch:" + text); }
  // Only the text's length is recorded. The callback waits in pendingShared, replacing any earlier
  // one that was never answered.
  void openSharedText(const std::string& text, std::function<void(SharedTextOutcome)> done) override {
    calls.push_back("openSharedText:" + std::to_string(text.size()));
    pendingShared = std::move(done);
  }
  // Only these six action words are accepted; any other returns false and leaves no trace in
  // calls. With performFails set, an accepted action throws before it is recorded, so calls lists
  // only the actions that succeeded.
  bool perform(const std::string& action) override {
    if (action != "pause" && action != "resume" && action != "disable" && action != "finish" &&
        action != "returnSearch" && action != "focusMenu")
      return false;
    if (performFails) throw LocalStoreError(LocalStoreError::invalidValue);
    calls.push_back("perform:" + action);
    return true;
  }
  void report(const Json& state) override { reports.push_back(state); }
  void focusedSearch(bool focused) override { calls.push_back(focused ? "focusedSearch:true" : "focusedSearch:false"); }
  void downloadVideo() override { calls.push_back("downloadVideo"); }
  void showVideoContextMenu(double x, double y) override {
    // The point is recorded as a two-element JSON array in canonical form, so tests can compare
    // the string exactly.
    calls.push_back("videoMenu:" + json::canonical(Json{x, y}));
  }
  std::string diagnosticFailure() const override { return failureShown; }
  bool sessionActive() const override { return session; }
  void preferencesChanged() override { calls.push_back("preferencesChanged"); }
  void closePopovers() override { calls.push_back("closePopovers"); }

  std::vector<std::string> calls;
  std::vector<Json> reports;  // the page script reports on its own
  std::function<void(SharedTextOutcome)> pendingShared;
  bool performFails = false;
  bool session = false;
  std::string failureShown = "none";
};

class FakeBridgeHost : public BridgeHost {
 public:
  // The initializers rely on declaration order, not the order written here: folder_ must exist
  // before defaults_, store_ and media_ take paths inside it. media_ also needs defaults_ to be
  // built first.
  FakeBridgeHost()
      : metadata_(appMetadata()),
        defaults_(folder_.path() / "defaults.json"),
        store_(std::make_unique<LocalStore>(folder_.path() / "settings.json", metadata_)),
        media_(std::make_unique<MediaDownloadFolder>(defaults_, downloads())),
        workspace_(std::make_shared<FakeWorkspace>()) {}

  // Creates the folder on every call, so the MediaDownloadFolder built in the constructor always
  // receives a folder that exists.
  std::filesystem::path downloads() const {
    const auto path = folder_.path() / "Downloads";
    std::filesystem::create_directories(path);
    return path;
  }

  LocalStore* store() override { return store_.get(); }
  std::shared_ptr<BridgeWorkspace> workspace() override { return workspace_; }
  const Json& metadata() const override { return metadata_; }
  UserDefaults& userDefaults() override { return defaults_; }
  MediaDownloadFolder* mediaDownloadFolder() override { return media_.get(); }
  const WindowState& windowState() const override { return windowState_; }
  bool pinned() const override { return pinned_; }
  bool darkAppearance() const override { return dark; }
  // A fixed 1200 by 800 frame at the origin, whatever windowState_ holds.
  Rect mainWindowFrame() const override { return {0, 0, 1200, 800}; }
  bool pendingAccountLogin() const override { return pendingLogin; }
  void setPendingAccountLogin(bool pending) override { pendingLogin = pending; }

  void applyWindowPreferences(const Json& patch) override {
    windowState_.apply(patch);
    calls.push_back("applyWindowPreferences");
  }
  void windowAction(const std::string& word) override { calls.push_back("windowAction:" + word); }
  void openSettings() override { calls.push_back("openSettings"); }
  void openAppSettings() override { calls.push_back("openAppSettings"); }
  void closeSettings() override { calls.push_back("closeSettings"); }
  void openUpdates() override { calls.push_back("openUpdates"); }
  void openCurrentAccount() override { calls.push_back("openCurrentAccount"); }
  // The resolved folder is validated before anything is recorded. By default the answer is an
  // immediate true; with holdFolder set, the callback is kept for the test to call later.
  void openMediaDownloadFolder(std::function<void(bool)> done) override {
    MediaDownloadFolder::validate(media_->resolve());
    calls.push_back("openMediaDownloadFolder");
    if (holdFolder) {
      heldFolder = std::move(done);
    } else {
      done(true);
    }
  }
  // The file manager's answer waits in heldFolder while holdFolder is set.
  bool holdFolder = false;
  std::function<void(bool)> heldFolder;
  InstallationReporter* installationReporter() override { return nullptr; }
  void setAutomaticUpdates(bool enabled) override { calls.push_back(enabled ? "automatic:true" : "automatic:false"); }
  // The callback is kept in pendingUpdate and never called here; the test decides the outcome.
  void checkForUpdate(UpdateCheckDone done) override {
    calls.push_back("checkForUpdate");
    pendingUpdate = std::move(done);
  }
  // With composedDiagnostics set, the base class composes the text from this host's state.
  // Otherwise diagnosticsText is returned as it stands, and a test may set it to nullopt.
  std::optional<std::string> diagnostics() override {
    return composedDiagnostics ? BridgeHost::diagnostics() : diagnosticsText;
  }

  // Drops the workspace as an account switch does; a new one takes its place.
  void replaceWorkspace() { workspace_ = std::make_shared<FakeWorkspace>(); }
  // A reference taken before replaceWorkspace still points at the old workspace. That workspace
  // lives only while some shared_ptr to it remains.
  FakeWorkspace& fakeWorkspace() { return *workspace_; }

  // Declared first so the folder is made before the members below build paths inside it.
  TempDir folder_{"mrf-bridge-"};
  Json metadata_;
  UserDefaults defaults_;
  std::unique_ptr<LocalStore> store_;
  std::unique_ptr<MediaDownloadFolder> media_;
  std::shared_ptr<FakeWorkspace> workspace_;
  WindowState windowState_;
  bool pinned_ = false;
  bool dark = false;
  bool pendingLogin = false;
  std::optional<std::string> diagnosticsText = std::string("Marrowfinch 诊断");
  // The delegate's own composition from the state above instead of the text.
  bool composedDiagnostics = false;
  std::vector<std::string> calls;
  UpdateCheckDone pendingUpdate;
};

}  // namespace mrf::test
