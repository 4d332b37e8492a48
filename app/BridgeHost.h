#pragma once
// What the script-message bridge and the push channel need of the application
// delegate. Display-free: the bridge's decisions run against a fake host in
// tests. Every call is made on the main thread.
#include "platform/Json.h"
#include "platform/Rect.h"
#include "update/SignedRelease.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mrf {

class LocalStore;
class MediaDownloadFolder;
class InstallationReporter;
class UserDefaults;
struct WindowState;

// How an opening of shared text ended (WorkspaceController.openSharedText).
struct SharedTextOutcome {
  enum class Kind {
    opened,     // a note link was found and is being opened
    noLink,     // the text holds no note link
    cancelled,  // superseded by a later opening
    failed,     // `message` is the failure's user message
  };
  Kind kind = Kind::noLink;
  std::string message;
};

// The workspace around the current main web view, as the bridge uses it.
// The shell keeps one per WorkspaceController (app/gui/WorkspaceBridge wraps
// the controller) and replaces it when an account switch replaces the view.
class BridgeWorkspace {
 public:
  virtual ~BridgeWorkspace() = default;

  virtual void activateNoteTab(const std::string& tab) = 0;  // "home" or "ai"
  virtual void submitHomeSearch(const std::string& text) = 0;
  // Answers `done` exactly once, on the main thread, unless the workspace is
  // destroyed first (the bridge then answers the page itself).
  virtual void openSharedText(const std::string& text, std::function<void(SharedTextOutcome)> done) = 0;
  // A focus command by its text. False: no such command (nothing happens).
  // Throws what the settings store throws.
  virtual bool perform(const std::string& action) = 0;
  virtual void report(const Json& state) = 0;
  virtual void focusedSearch(bool focused) = 0;
  virtual void downloadVideo() = 0;
  // Fractions (0…1) of the web view's width and height from its left and top edges.
  virtual void showVideoContextMenu(double x, double y) = 0;
  virtual std::string diagnosticFailure() const = 0;
  virtual bool sessionActive() const = 0;
  virtual void preferencesChanged() = 0;
  // Closes the focus and reading popovers without restoring the keyboard focus.
  virtual void closePopovers() = 0;
};

// The outcome of the settings page's update check: the release the signed
// feed offers, or none when the feed could not be fetched or verified.
using UpdateCheckDone = std::function<void(std::optional<SignedRelease> release)>;

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  // --- State the operations read ---
  // The current account's settings store; null only before start-up finished.
  virtual LocalStore* store() = 0;
  // The workspace of the current main web view; null when none exists.
  virtual std::shared_ptr<BridgeWorkspace> workspace() = 0;
  // The parsed "app-metadata.json".
  virtual const Json& metadata() const = 0;
  // The standard user defaults (installation preferences live there).
  virtual UserDefaults& userDefaults() = 0;
  // The media save folder (`mediaDownloads.folder`); null when the media
  // pipeline does not exist (the folder operations then fail).
  virtual MediaDownloadFolder* mediaDownloadFolder() = 0;
  virtual const WindowState& windowState() const = 0;
  // The main window floats above other windows.
  virtual bool pinned() const = 0;
  // The dark appearance is in effect (`darkAppearance`).
  virtual bool darkAppearance() const = 0;
  // The main window's frame in points, for the diagnostics text.
  virtual Rect mainWindowFrame() const = 0;

  // Set by an account switch that asked for a login; read by page reports.
  virtual bool pendingAccountLogin() const = 0;
  virtual void setPendingAccountLogin(bool pending) = 0;

  // --- Services of the delegate ---
  // WindowState.apply, save, sync, re-applied appearance. Throws
  // WindowPreferenceError with nothing changed.
  virtual void applyWindowPreferences(const Json& patch) = 0;
  // One of the window words checked by the bridge ("toggle", "small", …).
  virtual void windowAction(const std::string& word) = 0;
  virtual void openSettings() = 0;
  virtual void openAppSettings() = 0;
  // Hides the settings window when it exists.
  virtual void closeSettings() = 0;
  // The software-update window.
  virtual void openUpdates() = 0;
  // The account page of the current account (after an account switch's login).
  virtual void openCurrentAccount() = 0;
  // Shows the media save folder in the file manager. Throws
  // MediaDownloadError(folder) for an unusable folder; else `done` is told
  // later whether the file manager took it.
  virtual void openMediaDownloadFolder(std::function<void(bool shown)> done) = 0;

  // Null when the application runs without an installation reporter.
  virtual InstallationReporter* installationReporter() = 0;
  // AutomaticUpdater.setEnabled when an automatic updater exists; else nothing.
  virtual void setAutomaticUpdates(bool enabled) = 0;

  // Fetches and verifies the signed release feed (SignedUpdates.check with
  // the public feed). The default does the real check over its own session.
  virtual void checkForUpdate(UpdateCheckDone done);

  // The support diagnostics text; none when it cannot be built (the page
  // then gets the generic error). The default composes it from the metadata,
  // the main window's frame and mode and the workspace's failure.
  virtual std::optional<std::string> diagnostics();

 private:
  struct UpdateCheckSession;
  std::shared_ptr<UpdateCheckSession> updateSession_;
};

}  // namespace mrf
