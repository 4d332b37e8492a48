#pragma once
// The application delegate: owns every long-lived object of the program, runs
// start-up once (first activate or open), the shut-down order, the last-window
// rule and the links handed to the application; builds the main window around
// the main web view and its workspace; is the main view's navigation delegate
// and the bridge's host. Main thread only.
#include "app/BridgeHost.h"
#include "app/NavigationPolicy.h"
#include "app/WindowModes.h"
#include "app/gui/MainMenus.h"
#include "app/Startup.h"
#include "app/gui/WebViewDelegate.h"
#include "app/MediaActions.h"
#include "platform/MainDispatch.h"
#include "platform/Url.h"
#include "store/WindowState.h"

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitDownload WebKitDownload;

namespace mrf {

class AutomaticUpdater;
class BundleResources;
class LocalStore;
class MainWindowFrame;
class MediaDownloadFolder;
class ScriptBridge;
class SettingsWindows;
class UpdateController;
class UserDefaults;
class WebScriptLibrary;
class WorkspaceBridge;
class WorkspaceController;
namespace gui {
class WebView;
}

class AppDelegate final : public BridgeHost,
                          public MainViewEvents,
                          public WindowModeHost,
                          public MenuHandler,
                          public std::enable_shared_from_this<AppDelegate> {
 public:
  static std::shared_ptr<AppDelegate> create(const Glib::RefPtr<Gtk::Application>& application);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Connects activate, open and shutdown of the application.
  void connect();
  // The first activate or open runs start-up; later ones present the main window.
  void activate();
  // URLs handed to the application (one per request opens; several get a notice).
  void open(const std::vector<std::string>& uris);
  // The shut-down sequence (once, after a completed start-up only).
  void terminate();

  bool launched() const { return launched_; }
  Gtk::ApplicationWindow* mainWindow() const { return mainWindow_.get(); }
  WebKitWebView* mainWebView() const { return browserView_; }
  WorkspaceController* workspaceController() const { return workspace_.get(); }
  // The one web context: the "marrowfinch" scheme is registered on it.
  WebKitWebContext* webContext();
  ScriptBridge* bridge() const { return bridge_.get(); }
  SettingsWindows* settingsWindows() const { return settings_.get(); }

  // Sends a URL that a web view may not show to where it belongs.
  void route(const Url& url);
  // Re-applies the light or dark appearance to a window and the page it shows.
  void applyAppearance(Gtk::Window* window);
  void applyAppearanceEverywhere();
  bool darkAppearance() const override;

  // --- BridgeHost ---
  LocalStore* store() override { return store_.get(); }
  std::shared_ptr<BridgeWorkspace> workspace() override;
  const Json& metadata() const override { return state_.metadata; }
  UserDefaults& userDefaults() override;
  MediaDownloadFolder* mediaDownloadFolder() override;
  const WindowState& windowState() const override { return windowState_; }
  bool pinned() const override { return modes_ && modes_->pinned(); }
  Rect mainWindowFrame() const override;
  bool pendingAccountLogin() const override { return pendingAccountLogin_; }
  void setPendingAccountLogin(bool pending) override { pendingAccountLogin_ = pending; }
  void applyWindowPreferences(const Json& patch) override;
  void windowAction(const std::string& word) override;
  void openSettings() override;
  void openAppSettings() override;
  void closeSettings() override;
  void openUpdates() override;
  void openCurrentAccount() override;
  void openMediaDownloadFolder(std::function<void(bool)> done) override;
  InstallationReporter* installationReporter() override { return installationReporter_.get(); }
  void setAutomaticUpdates(bool enabled) override;

  // --- MainViewEvents ---
  bool mediaDownloadBusy() const override;
  void showMediaDownloadError(MediaDownloadError::Kind kind) override;
  bool prefersLocalHome() const override;
  void installUserScripts() override;
  void navigationRequested(const Url& url, bool userInitiated) override;
  void navigationStarted(const std::optional<Url>& url) override;
  void navigationCommitted() override;
  void navigationFinished() override;
  void navigationFailed(const PortableError& error, const std::optional<Url>& failingURL) override;
  void httpStatus(int status) override;
  void processTerminated() override;
  void openHome(bool browsing) override;
  void showNotice(const std::string& text) override;
  void load(const Url& url) override;

  // --- Software update ---
  // The maker's download page in the default browser.
  void openDownloadPage();
  AutomaticUpdater* automaticUpdater() const { return automaticUpdater_.get(); }
  UpdateController* updateController() const { return updateController_.get(); }

 private:
  explicit AppDelegate(const Glib::RefPtr<Gtk::Application>& application);

  void startup();
  // The steps after the window's renderer is set up, one main-loop turn each.
  void continueStartup(std::size_t step);
  void completeStartup();
  void buildMenus();
  void showStartupAlert(std::exception_ptr error);
  // Start-up's debug lines for the window's mapping and first frames.
  void watchFirstFrames();
  // The local home page's first load has finished.
  void homeLoaded();
  // A page of the main view has loaded: once it is painted, start-up finishes.
  void firstPageShown();
  // Start-up's network and bookkeeping steps, once the main view has shown a
  // page (or failed to), or after launchWorkDelayLimitMs at the latest.
  void finishLaunch();
  static constexpr unsigned launchWorkDelayLimitMs = 15000;
  // The main web view (its web process starting) and the realized main window.
  void createMainWindow();
  // The workspace, the window modes, the appearance and the Escape key.
  void completeMainWindow();
  WebKitWebView* makeMainWebView();
  void installUserScripts(WebKitUserContentManager* manager, bool local, LocalStore* settings);
  Json startupSnapshot(LocalStore& settings);
  void makeWorkspace();
  void makeSettingsWindows();
  void installEscapeMonitor();
  bool escapeKey(bool down);
  void revealWorkspace();
  void receiveSharedURL(const std::string& uri);
  void observeLifecycle();
  void watchWindow(Gtk::Window* window);
  void lastWindowCheck();
  bool mainWindowMinimized() const;
  void themeReported(bool dark, WebKitWebView* view);
  void saveWindowState();
  void pushToPages(const Json& payload);
  void present();
  std::weak_ptr<AppDelegate> weak() { return weak_from_this(); }

  Glib::RefPtr<Gtk::Application> application_;
  std::unique_ptr<Gtk::ApplicationWindow> mainWindow_;
  WebKitWebView* browserView_ = nullptr;
  std::shared_ptr<gui::WebView> browserWeb_;
  std::optional<bool> pageDark_;
  std::shared_ptr<LocalStore> store_;
  StartupState state_;
  std::shared_ptr<const BundleResources> scheme_;
  std::unique_ptr<WebScriptLibrary> scriptLibrary_;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<WorkspaceController> workspace_;
  std::shared_ptr<WorkspaceBridge> workspaceBridge_;
  std::unique_ptr<ScriptBridge> bridge_;
  std::unique_ptr<MediaDownloadFolder> downloadFolder_;
  std::unique_ptr<MediaDownloads> mediaDownloads_;
  std::unique_ptr<SettingsWindows> settings_;
  std::unique_ptr<InstallationReporter> installationReporter_;
  WindowState windowState_;
  bool consumedEscape_ = false;
  // The last Escape press went to the focused text field.
  bool escapeLeftToField_ = false;
  bool elementFullscreen_ = false;
  bool wasHidden_ = false;
  bool pendingAccountLogin_ = false;
  std::optional<std::string> pendingSharedURL_;
  bool started_ = false;   // start-up has run (successfully or not)
  bool launched_ = false;  // start-up completed
  bool terminated_ = false;
  bool homeShown_ = false;
  bool launchWorkDone_ = false;
  std::vector<sigc::connection> connections_;
  Liveness sharedOpen_;
  // Software update: the updater outlives the window that observes it.
  std::shared_ptr<AutomaticUpdater> automaticUpdater_;
  std::unique_ptr<UpdateController> updateController_;

  // --- Media downloads (AppDelegateMedia.cpp) ---
  // The pipeline's records go to the current workspace; made once at start-up.
  void makeMediaActions();
  // The main view as the media commands' page; replaced with the view.
  void mediaPageChanged();
  void mediaAction(const std::string& word);
  // Page downloads: the main view's go to the pipeline; no other view keeps one.
  // Connected once per network session.
  void watchPageDownloads(WebKitNetworkSession* session);
  std::unique_ptr<MediaActions> mediaActions_;
  std::shared_ptr<MediaPage> mediaPage_;


  // --- Window modes, menus and accounts ---
 public:
  WindowModes* windowModes() const { return modes_.get(); }
  MainMenus* menus() const { return menus_.get(); }
  // The switch to a profile of `registry` after the refusals; throws with nothing changed.
  void switchAccount(const AccountProfile& profile, const AccountProfiles& registry, bool showLogin,
                     std::function<void(std::exception_ptr)> failed);

  // --- WindowModeHost ---
  void prepareResize(std::function<void()> then) override;
  void workspaceWindow(bool small, double width, bool pinned) override;
  void beginLiveResize() override;
  void endLiveResize() override;
  void alignWindowControls() override;
  void installToolbar() override;
  void syncSettingsWindow() override;
  void updateWindowSmall(bool small) override;
  void pushWindowPreferences() override;
  void popUpAccountMenu() override;

  // --- MenuHandler ---
  void perform(MenuCommand command) override;
  MenuContext menuContext() const override;
  void addAccount() override;
  void renameAccount() override;
  void selectAccount(const std::string& identity) override;

 private:
  void buildWindowModes();
  void observeBrowser();
  void dropBrowserObservations();
  void refillAccountMenu();
  void validateMenus();
  void watchScreens();
  void performSwitch(const AccountProfile& profile, const AccountProfiles& registry, bool showLogin);
  void accountAlert(const std::string& message, const std::string& detail);
  std::vector<Gtk::Window*> applicationWindows() const;
  // The main window's frame on the screen, when it is shown; for the windows
  // that open centred on its screen.
  std::function<std::optional<Rect>()> mainFrameSource();

  std::unique_ptr<WindowModes> modes_;
  std::unique_ptr<MainWindowFrame> frame_;
  std::unique_ptr<MainMenus> menus_;
  std::vector<gulong> browserObservations_;
  Gtk::PopoverMenu* accountPopover_ = nullptr;
  Liveness accountSwitch_;
};

namespace gui {
// A network session's download-started hand-off (AppDelegateMedia.cpp): the
// pipeline's own downloads pass untouched, a page download of `main` goes to
// `downloads` (which refuses what it does not take), any other download is
// cancelled at once.
void handOffDownload(WebKitDownload* download, WebKitWebView* main, MediaDownloads* downloads);
}  // namespace gui

}  // namespace mrf
