#pragma once
// The native workspace around the main web view: every control of the main
// window's content and the state of the user's search session. One controller
// per main web view; the shell replaces it (after shutdown()) on an account
// switch. Main thread only. Its behaviours are split over several source files
// (core, layout, refresh and footer, and the later ones of their own).
#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/BoundedBin.h"
#include "kit/LayoutConstraint.h"
#include "kit/QuietControls.h"
#include "kit/TabStopOverlay.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/MainDispatch.h"
#include "platform/Url.h"
#include "web/SharedNoteLinkError.h"
#include "workspace/MediaFeedbackBubble.h"
#include "workspace/WebViewPort.h"
#include "workspace/WorkspaceChrome.h"
#include "workspace/WorkspaceMenus.h"
#include "workspace/WorkspaceState.h"

namespace mrf {

class LocalStore;
class SharedNoteResolver;
struct SharedOpenTask;
struct SearchFieldHooks;
struct FailureMenuHost;

// What the controller takes from its surroundings besides the shell.
struct WorkspaceEnvironment {
  // Timers and times; the system clock when none.
  Clock* clock = nullptr;
  // The bundle's resource folder (holding "Web/..."); found from the
  // executable when not given; empty when it cannot be found.
  std::optional<std::filesystem::path> resourceFolder;
  // Opens a URL in the default browser; the desktop's handler when none.
  std::function<void(const Url&)> openExternal;
  // Makes the resolver of one shared-link open; one with its own session (20 s, 5 redirects) when none.
  std::function<std::shared_ptr<SharedNoteResolver>()> makeResolver;
  // Shows a saved file in the file manager; the desktop's file manager when none.
  std::function<void(const std::filesystem::path&)> revealFile;
};

class WorkspaceController {
 public:
  // The shell's side of the workspace. Each callback holds the shell weakly.
  using SendCallback = std::function<void(const Json& payload)>;
  using SettingsCallback = std::function<void()>;
  using WindowActionCallback = std::function<void(const std::string& command)>;
  using ReadingPreferencesCallback = std::function<Json()>;
  // Throws (the shell's WindowPreferenceError or LocalStoreError) when the patch is refused.
  using UpdateReadingPreferencesCallback = std::function<void(const Json& patch)>;
  using ThemeCallback = std::function<void(bool dark)>;
  using MediaActionCallback = std::function<void(const std::string& command)>;
  using StateChangedCallback = std::function<void()>;
  // The shell's Escape handling; true when it used the key.
  using EscapeCallback = std::function<bool()>;

  using Environment = WorkspaceEnvironment;

  // One item the header (or the shell's own title bar) shows.
  struct ToolbarItem {
    std::string identifier;
    Gtk::Widget* view = nullptr;  // kept alive by the controller
    std::string label;
    std::string toolTip;
    bool highVisibility = false;
    bool navigational = false;
  };

  WorkspaceController(std::shared_ptr<WebViewPort> browser, std::shared_ptr<LocalStore> store, SendCallback send,
                      SettingsCallback settings, WindowActionCallback windowAction,
                      ReadingPreferencesCallback readingPreferences,
                      UpdateReadingPreferencesCallback updateReadingPreferences, ThemeCallback theme,
                      Environment environment = {});
  ~WorkspaceController();
  // Deleter for owners that may drop the last reference off the main thread:
  // the controller and its views are always torn down on the main thread.
  struct MainThreadDelete {
    void operator()(WorkspaceController* controller) const;
  };
  WorkspaceController(const WorkspaceController&) = delete;
  WorkspaceController& operator=(const WorkspaceController&) = delete;

  // --- Read-only state the shell asks for ---
  bool sessionActive() const;
  bool canGoBack() const;
  bool canGoForward() const;
  bool sidebarCollapsed() const { return collapsed; }
  bool canFindInNote() const;
  std::string returnToSearchLabel() const;
  std::string diagnosticFailure() const;

  // --- Shell operations ---
  void setMediaAction(MediaActionCallback handler) { mediaAction = std::move(handler); }
  // Runs after each refresh of the controls, that is after every change of the
  // state they show (page, search editor, login, history, loading), so the
  // shell can re-read what it shows of it (its menus). Not after shutdown().
  void setStateChanged(StateChangedCallback handler) { stateChanged_ = std::move(handler); }
  // An Escape that the search or find field's input method declined goes
  // here first, as the shell's key monitor leaves such a key to the field.
  void setEscape(EscapeCallback handler) { escape_ = std::move(handler); }
  void shutdown();
  void prepareResize(std::function<void()> then);
  void beginLiveResize();
  void endLiveResize();
  void alignWindowControls();

  // --- Header actions ---
  void goHome();
  void openSettings();
  void toggleWindow();
  void togglePin();

  // --- Layout and header ---
  void installHeader(bool small);
  std::optional<ToolbarItem> toolbarItem(const std::string& identifier);
  void setSmallWindow(bool small, double width, bool pinnedWindow);

  // --- Control refresh and bottom navigation ---
  void refresh();
  // One refresh on the main loop once it is idle, however often asked before then.
  void refreshSoon();
  void toggleSidebar();
  void activateFooter(const std::string& id);
  void activateNoteTab(const std::string& id);
  void navigateFooterFallback(const std::string& id);

  // --- Navigation events from the shell and page tracking ---
  void navigationRequested(const Url& url, bool userInitiated);
  void navigationStarted(const std::optional<Url>& url);
  void navigationCommitted();
  void navigationFinished();
  void back();
  void forward();
  void reload();
  void openHome(bool browsing = false);
  void leaveNoteIfSafe(std::function<void()> action);
  void preferencesChanged();
  bool prefersLocalHome() const;
  void scrollToTop();
  void refreshRecommendations();
  // Unsent content of the page or the open search editor.
  bool hasUnsubmittedContent() const;
  // The page report (bridge operation "page"); third-party input, checked here.
  void report(const Json& payload);
  void closeCurrentNote();
  void navigateHome(const Url& url, bool reuseHistory);

  // --- Search editing ---
  void focusSearch();
  void openShareEditor();
  void closeSearch();
  void submitSearch();
  // How an opening of share text ended: the text held one note link that is
  // now (or already) being opened or shown, held no link, failed with the
  // share-link error, or was superseded by a newer open or a cancellation.
  struct SharedTextOutcome {
    enum class Kind { handled, noLink, failed, cancelled };
    Kind kind = Kind::noLink;
    std::optional<SharedNoteLinkError> error;
    bool handled() const { return kind == Kind::handled; }
  };
  using SharedTextCompletion = std::function<void(const SharedTextOutcome&)>;
  // Opens the note named by share text; `done` runs once on the main thread,
  // possibly before this returns.
  void openSharedText(const std::string& text, SharedTextCompletion done);
  void searchKeyword(const std::string& keyword);
  void submitHomeSearch(const std::string& text);
  void rememberHomeSearch(const std::string& keyword);
  void pasteAndOpenNote();
  void showSearchEditor();
  void focusedSearch(bool focused);
  void loadSearchResults();
  // Text-editing commands of the search field; true when handled.
  enum class TextCommand { cancelOperation, insertNewline, other };
  bool searchFieldCommand(TextCommand command);
  // The user edited the search field.
  void searchTextChanged();
  // The search field shows its input method's uncommitted text (a pre-edit).
  bool searchFieldComposing() const;
  void returnToSearch();
  void cancelSharedOpen();
  void refreshSearchProgress();

  // --- Failure bar ---
  // `failingURL`: the URL the error names (the error's failing URL), if any.
  void failure(const PortableError& error, const std::optional<Url>& failingURL = std::nullopt);
  void httpFailure(int status);
  void processTerminated();
  void showFailure(WorkspaceFailure failure, const std::string& details);
  void showNotice(const std::string& text);
  void recoverPage();
  void openInBrowser();
  void showErrorMenu();
  void dismissFailure();
  void retryPage();
  void toggleDetails();
  void expandWindow();

  // --- Media feedback ---
  void showDownload(const std::string& title, const std::string& detail,
                    const std::optional<std::filesystem::path>& file, bool busy,
                    const std::optional<std::string>& progress, bool cancellable = true);
  void showVideoContextMenu(double x, double y);
  void hideDownloadFeedback();
  void downloadVideo();
  void revealDownload();
  void dismissDownload();
  void closePopovers(bool restoreFocus);
  void scheduleDownloadFeedbackDismissal();

  // --- Popovers and menus ---
  // Runs a focus command; throws what the settings store throws.
  void perform(FocusAction action);
  bool dismissNativePanel();
  void syncPopoverAppearance();
  void showFocusMenu();
  void showMoreMenu();
  // Runs the More menu item with that identifier; unknown ones do nothing.
  void moreMenuAction(const std::string& identifier);
  // Runs the focus command named by `action` (a FocusAction's name).
  void menuAction(const std::string& action);
  // The shell's Escape monitor: true when the event belongs to a popover or menu.
  bool consumeMenuEscape(guint keyval, bool pressed);
  // The focus is in the search or find field, whose input method answers
  // each key before anything acts on it.
  bool focusInTextField() const;
  // The items the More menu shows now.
  std::vector<WorkspaceMenuItem> moreMenuItems();
  // The menus shown over the workspace (none before the first).
  WorkspaceMenuHost* menus() const { return menus_.get(); }

  // --- Find ---
  void showFind();
  void find(bool backward, bool advance);
  void dismissFind(bool restoringPosition);
  void copyNoteLink();
  void copyAppNoteLink();
  void findNext();
  void findPrevious();
  void closeFind();

  // The mouse events the popover monitor watches.
  enum class MouseEvent { leftDown, leftUp, rightDown };
  // The outside-click rules for one event at (x, y) in `root`, on `surface`;
  // true when the event is swallowed.
  bool popoverClick(MouseEvent event, double x, double y, GdkSurface* surface);

  // ---------------------------------------------------------------------
  // Fields, in the workspace's declaration order. Views are owned here and
  // also sit in the view tree under `root`.
  // ---------------------------------------------------------------------
  Gtk::Overlay root;
  const std::shared_ptr<WebViewPort> browser;
  const std::shared_ptr<LocalStore> store;
  const SendCallback send;
  const SettingsCallback settings;
  const WindowActionCallback windowAction;
  const ReadingPreferencesCallback readingPreferences;
  const UpdateReadingPreferencesCallback updateReadingPreferences;
  const ThemeCallback theme;
  const Url home;
  Gtk::Box stack{Gtk::Orientation::VERTICAL};
  TabStopOverlay browserHost;
  MediaActionCallback mediaAction;
  MediaFeedbackBubble downloadBanner;
  Gtk::Label downloadTitle;
  Gtk::Label downloadDetail;
  QuietButton downloadReveal;
  QuietButton downloadDismiss;
  Gtk::Spinner downloadSpinner;
  std::optional<std::filesystem::path> downloadedFile;
  std::optional<std::filesystem::path> latestDownloadedFile;
  std::shared_ptr<Timer> downloadFeedbackTimer;
  std::optional<std::string> pageMediaKind;
  bool inlineVideoDownload = false;
  QuietFloatingButton videoDownloadButton;
  bool downloadBusy = false;
  bool downloadCancellable = true;
  WorkspaceChrome header;
  Gtk::Box headerLeading{Gtk::Orientation::HORIZONTAL, 4};
  Gtk::Box headerTrailing{Gtk::Orientation::HORIZONTAL, 4};
  LayoutConstraintPtr headerLeadingInset;
  std::vector<LayoutConstraintPtr> contextInsets;
  std::optional<bool> headerMode;
  QuietSurfaceStack findBar{Gtk::Orientation::HORIZONTAL};
  Gtk::SearchEntry findField;
  Gtk::Label findStatus;
  QuietSurfaceStack errorBar{Gtk::Orientation::HORIZONTAL};
  Gtk::Box errorActions{Gtk::Orientation::VERTICAL};
  QuietButton errorPrimary;
  QuietButton errorMore;
  Gtk::Label errorQuery;
  QuietSurfaceStack searchBar{Gtk::Orientation::HORIZONTAL};
  QuietSurface searchPage;
  QuietFloatingControls contextDock{Gtk::Orientation::VERTICAL};
  QuietSurfaceStack footer{Gtk::Orientation::HORIZONTAL};
  QuietFloatingControls footerItems{Gtk::Orientation::HORIZONTAL};
  bool inlineNoteFooter = false;
  std::vector<LayoutConstraintPtr> floatingFooterConstraints;
  std::vector<LayoutConstraintPtr> anchoredFooterConstraints;

  struct FooterPresentation {
    bool focused = false;
    bool iconOnly = false;
    std::optional<std::string> selection;
    bool operator==(const FooterPresentation&) const = default;
  };
  std::optional<FooterPresentation> footerPresentation;
  std::map<std::string, QuietButton*> footerButtons;
  bool openAccountOnHome = false;
  std::optional<Url> homeNavigationTarget;
  std::string footerRequest;
  bool imageFilterAvailable = false;
  QuietFloatingButton recommendButton;
  QuietFloatingButton topButton;
  Gtk::SearchEntry searchField;
  QuietActionButton searchSubmit;
  Gtk::Spinner searchProgress;
  Gtk::Label searchFeedback;
  std::optional<std::string> searchActionInput;
  Gtk::Label errorTitle;
  Gtk::Label errorGuidance;
  Gtk::Label errorDetails;
  WorkspaceKeywordButton contextButton;
  Gtk::Box contextTrail{Gtk::Orientation::HORIZONTAL};
  Gtk::Label contextSeparator{"/"};
  QuietButton contextPage;
  QuietButton focusButton;
  Gtk::Popover focusPopover;
  QuietButton moreButton;
  Gtk::Popover readingPopover;
  QuietButton* popoverAnchor = nullptr;
  bool restoringPopoverFocus = true;
  Glib::RefPtr<Gtk::GestureClick> popoverMouseMonitor;
  bool suppressMouseUp = false;
  std::shared_ptr<Timer> feedbackTimer;
  std::optional<std::string> navigationSelected;
  bool authenticated = false;
  Gtk::PopoverMenu* activeMoreMenu = nullptr;
  MenuEscapeState menuEscape;
  LayoutConstraintPtr contextWidth;
  bool smallWindow = false;
  bool pinned = false;
  double lastPauseDeadline = 0;
  std::map<std::string, std::shared_ptr<QuietButton>> buttons;
  WorkspaceState session;
  std::optional<std::string> pendingSearchKeyword;
  HistoryItemPtr resultItem;
  std::optional<Json> restoration;
  bool focusAfterNavigation = false;
  bool requestedFocus = false;
  bool collapsed = true;
  std::optional<Url> lastAttempt;
  std::int64_t findID = 0;
  bool findUsedNative = false;
  std::shared_ptr<Timer> findTimer;
  std::string pageTitle;
  std::optional<WorkspaceFailure> currentFailure;
  std::shared_ptr<Timer> pauseTimer;
  bool pageHasDraft = false;
  std::optional<std::string> pendingNoteExit;
  bool pageLoginVisible = false;
  ProcessRecovery processRecovery;
  std::optional<WorkspaceFailure> reportedBusinessFailure;
  std::shared_ptr<SharedOpenTask> sharedTask;
  SharedOpenState sharedOpen;
  SharedNoteReturn sharedReturn;
  std::optional<Url> sharedOriginalURL;
  std::optional<std::string> lastReportPresentation;

  // Where the footer items sit now.
  bool footerItemsFloating() const { return footerItemsParent_ == FooterParent::host; }
  Clock& clock() const { return *clock_; }
  const std::optional<std::filesystem::path>& resourceFolder() const { return resourceFolder_; }
  // Mouse events the popover monitor has seen (diagnostics).
  std::size_t monitoredMouseEvents() const { return monitoredMouseEvents_; }
  // The logo of the search page (no image when the resource folder is unknown).
  Gtk::Picture& searchLogo() { return searchLogo_; }

  // A new random UUID in its text form.
  static std::string makeUUID();

 private:
  enum class FooterParent { none, bar, host };

  // Layout (WorkspaceControllerLayout.cpp).
  void buildLayout();
  void buildFindBar();
  void buildFailureBar();
  void buildSearchBar();
  void buildSearchPage();
  void buildFooter();
  void buildContextDock();
  void buildDownloadBanner();
  void setUpContextTrail();
  void applyFailureBarMode(bool small);
  std::shared_ptr<QuietButton> button(const std::string& title, const std::string& symbol,
                                      void (WorkspaceController::*action)());
  Gtk::Widget* keep(std::shared_ptr<Gtk::Widget> view);

  // Refresh (WorkspaceControllerRefresh.cpp).
  FocusMode currentFocusMode(double& pausedUntil) const;
  void refreshFooter(FocusMode mode, bool editorOpen, bool noteShown);
  void moveFooterItems(bool floating);
  void schedulePauseTimer(FocusMode mode, double pausedUntil);

  // Search editing, page tracking and the failure bar (their own files).
  void installSearchField();
  void setSearchFieldText(const std::string& text);
  void showSearchFeedback(const std::string& text);
  void showSharedTextError(const SharedTextOutcome& outcome);
  void pauseMediaPlayback();
  // Asks the page to close the note shown; `blocked` is the notice when it
  // refuses, `otherwise` runs when it cannot close it itself.
  void closeNoteInPage(const std::string& blocked, std::function<void()> otherwise);
  // How a search submission or paste takes an opening's outcome.
  SharedTextCompletion sharedTextCompletion(std::function<void()> noLink);

  // Popover monitor (WorkspaceController.cpp).
  void installPopoverMouseMonitor();
  bool popoverMouseEvent(MouseEvent event, double x, double y);

  // Popovers and menus (WorkspaceControllerPopovers.cpp).
  void present(const std::shared_ptr<class QuietPanelController>& panel, Gtk::Popover& popover, QuietButton& anchor);
  void popoverDidClose();
  void showReadingControls(QuietButton& anchor);
  void showAppearanceControls();
  void finishSearch();

  // Media feedback and find (WorkspaceControllerMedia.cpp, WorkspaceControllerFind.cpp).
  void downloadFeedbackFired();
  void installFindField();
  // The status label as wide as its widest text (after its font is set).
  void reserveFindStatusWidth();
  void showCopyFeedback(const std::string& text);
  bool copyToClipboard(const std::string& text);

  // Wraps a member action so it does nothing once the controller is gone.
  std::function<void()> weakly(void (WorkspaceController::*action)());
  std::weak_ptr<void> watch() const { return liveness_.watch(); }

  Clock* clock_;
  std::function<void(const Url&)> openExternal_;
  std::optional<std::filesystem::path> resourceFolder_;
  Gtk::Picture searchLogo_;
  BoundedBin searchLogoBin_;  // the logo's 90 by 40 box
  BoundedBin footerBin_;
  BoundedBin searchColumnBin_;
  FooterParent footerItemsParent_ = FooterParent::none;
  std::vector<std::shared_ptr<Gtk::Widget>> ownedViews_;
  std::vector<std::shared_ptr<Gtk::Widget>> headerViews_;
  std::size_t monitoredMouseEvents_ = 0;
  QuietButton* openInBrowserButton_ = nullptr;
  QuietButton* dismissFailureButton_ = nullptr;
  bool shutDown_ = false;
  bool refreshQueued_ = false;
  // The menus and panels shown now (popover behaviours); unparented when the controller goes.
  std::shared_ptr<struct WorkspaceMenuHost> menus_;
  std::shared_ptr<class InputComposition> findComposition_;
  std::function<void(const std::filesystem::path&)> revealFile_;
  // Search editing and the failure bar's menu (their own files).
  std::function<std::shared_ptr<SharedNoteResolver>()> makeResolver_;
  std::shared_ptr<SearchFieldHooks> searchHooks_;
  std::shared_ptr<FailureMenuHost> failureMenu_;
  StateChangedCallback stateChanged_;
  EscapeCallback escape_;
  bool shellEscape() { return escape_ && escape_(); }
  static bool isReturnKey(guint keyval);
  Liveness liveness_;
};

}  // namespace mrf
