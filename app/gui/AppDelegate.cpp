#include "app/gui/AppDelegate.h"

#include "app/StartupTimeline.h"
#include "app/gui/Alert.h"
#include "app/gui/FramePainted.h"
#include "app/gui/MainWindowFrame.h"
#include "app/gui/ScriptBridge.h"
#include "app/gui/SettingsWindows.h"
#include "app/gui/WorkspaceBridge.h"
#include "downloads/MediaDownloadFolder.h"
#include "kit/QuietControls.h"
#include "mrf/BuildConfig.h"
#include "platform/FileManager.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "platform/gui/Appearance.h"
#include "platform/gui/WebView.h"
#include "store/AccountDataStore.h"
#include "store/LocalStore.h"
#include "update/AutomaticUpdater.h"
#include "update/InstallationReporter.h"
#include "update/PublicInstallation.h"
#include "update/UpdateTransfer.h"
#include "update/gui/UpdateController.h"
#include "web/BundleResources.h"
#include "web/WebScriptLibrary.h"
#include "web/WorkspacePage.h"
#include "web/gui/BundleResourcesScheme.h"
#include "workspace/WebKitViewPort.h"
#include "workspace/WorkspaceController.h"

#include <gtkmm/eventcontrollerlegacy.h>
#include <webkit/webkit.h>

#include <utility>

namespace mrf {
namespace {

constexpr int mainWidth = 1380;
constexpr int mainHeight = 860;

GdkRGBA underPageColour(bool dark) {
  return dark ? GdkRGBA{0.098f, 0.098f, 0.122f, 1.0f} : GdkRGBA{1.0f, 1.0f, 1.0f, 1.0f};
}

// Without a compositor GTK frames the window with a 1-pixel border and three
// inset shadows over its 4-pixel padding; two pixels of border over three of
// padding draw nearly the same frame, with the same resize edge, in the
// border shader the chrome needs anyway instead of one more for a first frame.
// The menu bar and its menus take the chrome's faces: the desktop's default
// font would load a second CJK face (its tables, coverage and glyph caches,
// about 8 MiB) for the first frame's few menu titles.
void installMainWindowStyle(Gtk::Window& window) {
  static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
    std::string families;
    for (const auto& name : Glib::Regex::split_simple("\\s*,\\s*", QuietUI::systemFont(13).get_family()))
      if (!name.empty()) families += (families.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    auto made = Gtk::CssProvider::create();
    made->load_from_data("window.mrf-main-window.solid-csd { box-shadow: none; border-width: 2px; padding: 3px; }\n"
                         "window.mrf-main-window menubar { font-family: " + families + "; }");
    return made;
  }();
  window.add_css_class("mrf-main-window");
  Gtk::StyleContext::add_provider_for_display(window.get_display(), provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// In the default browser or the mail application; a failure is logged.
void openWithSystem(const Url& url) { filemanager::launchDefault(url.toString()); }

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(const Glib::RefPtr<Gtk::Application>& application) {
  return std::shared_ptr<AppDelegate>(new AppDelegate(application));
}

AppDelegate::AppDelegate(const Glib::RefPtr<Gtk::Application>& application) : application_(application) {}

AppDelegate::~AppDelegate() {
  for (auto& connection : connections_) connection.disconnect();
  if (context_) g_object_unref(context_);
}

void AppDelegate::connect() {
  auto weakSelf = weak();
  connections_.push_back(application_->signal_activate().connect([weakSelf] {
    if (auto self = weakSelf.lock()) self->activate();
  }));
  connections_.push_back(application_->signal_open().connect(
      [weakSelf](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
        auto self = weakSelf.lock();
        if (!self) return;
        std::vector<std::string> uris;
        for (const auto& file : files) uris.push_back(file->get_uri());
        self->open(uris);
      }));
  connections_.push_back(application_->signal_shutdown().connect([weakSelf] {
    if (auto self = weakSelf.lock()) self->terminate();
  }));
}

void AppDelegate::activate() {
  if (!started_) {
    startup();
    return;
  }
  // A second launch, or a reopen: the main window comes forward (start-up
  // presents it itself once it is complete).
  if (launched_) present();
}

void AppDelegate::open(const std::vector<std::string>& uris) {
  if (!launched_) {
    // Before start-up is complete: only the last single link is kept.
    if (uris.size() == 1) pendingSharedURL_ = uris.front();
    if (!started_) startup();
    return;
  }
  if (uris.size() == 1) {
    receiveSharedURL(uris.front());
  } else {
    present();
    showNotice("请一次打开一条小红书笔记链接。");
  }
}

void AppDelegate::present() {
  if (mainWindow_) mainWindow_->present();
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

void AppDelegate::startup() {
  started_ = true;
  using startuptime::mark;
  mark("activated");
  try {
    Startup::loadResources(state_, Startup::bundleResourceFolder());
    mark("resources and metadata");
    // Before any window is realized, so each one carries the application's
    // icon (the bundle's hicolor folder, found through the kit's icon path);
    // main() has normally added it already, before the icon theme was read.
    QuietUI::symbolFolder();
    Gtk::Window::set_default_icon_name(build::bundleIdentifier);
    automaticUpdater_ =
        Startup::automaticUpdater(files::bundleOfExecutable(), state_.metadata, userDefaults(), systemUpdaterServices());
    mark("automatic updater created");
    scheme_ = std::make_shared<BundleResources>(state_.root, state_.resourcePaths);
    mark("resource server");
    Startup::openAccount(state_, files::dataFolder());
    store_ = state_.store;
    mark("account and settings store");
    windowState_ = Startup::windowState(userDefaults());
    mark("window state");
    downloadFolder_ = std::make_unique<MediaDownloadFolder>(userDefaults());
    mediaDownloads_ = std::make_unique<MediaDownloads>(*downloadFolder_);
    makeMediaActions();
    mark("media downloads");
    bridge_ = std::make_unique<ScriptBridge>(*this);
    // Before the window: a GTK application window takes its menu bar when it
    // is added to the application.
    buildMenus();
    mark("menus");
    createMainWindow();
  } catch (...) {
    showStartupAlert(std::current_exception());
    return;
  }
  continueStartup(0);
}

void AppDelegate::continueStartup(std::size_t step) {
  // Each step is one turn of the main loop, below WebKit's messages: the web
  // process, booted while GTK set up the renderer, gets its answers between
  // steps and prepares its page while the rest of the window is built.
  static constexpr std::pair<const char*, void (AppDelegate::*)()> steps[] = {
      {"settings windows", &AppDelegate::makeSettingsWindows},
      {"workspace", &AppDelegate::makeWorkspace},
      {"main window", &AppDelegate::completeMainWindow},
      {"lifecycle observers", &AppDelegate::observeLifecycle},
      {"workspace revealed", &AppDelegate::revealWorkspace},
  };
  if (step == std::size(steps)) {
    completeStartup();
    return;
  }
  auto weakSelf = weak();
  Glib::signal_idle().connect_once(
      [weakSelf, step] {
        auto self = weakSelf.lock();
        if (!self || self->terminated_) return;
        try {
          (self.get()->*steps[step].second)();
        } catch (...) {
          self->showStartupAlert(std::current_exception());
          return;
        }
        startuptime::mark(steps[step].first);
        self->continueStartup(step + 1);
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

void AppDelegate::buildMenus() {
  menus_ = std::make_unique<MainMenus>(application_, *this);
  application_->set_menubar(menus_->menuBar());
  refillAccountMenu();
}

void AppDelegate::completeStartup() {
  watchFirstFrames();
  launched_ = true;
  present();
  startuptime::mark("window presented");
  // What an interrupted earlier run left behind.
  Startup::removeLeftovers(state_, userDefaults());
  mediaDownloads_->removeLeftovers();
  if (pendingSharedURL_) {
    std::string uri = std::move(*pendingSharedURL_);
    pendingSharedURL_.reset();
    receiveSharedURL(uri);
  }
  // The installation report and the updater need neither the first frame nor
  // the home page: they wait until the main view has shown its first page (or
  // failed to), launchWorkDelayLimitMs at the most.
  auto weakSelf = weak();
  Glib::signal_timeout().connect_once(
      [weakSelf] {
        if (auto self = weakSelf.lock()) self->finishLaunch();
      },
      launchWorkDelayLimitMs);
}

void AppDelegate::firstPageShown() {
  if (launchWorkDone_) return;
  auto weakSelf = weak();
  // After the frame, when nothing more urgent is waiting.
  afterNextPaint(GTK_WIDGET(browserView_), [weakSelf] {
    Glib::signal_idle().connect_once([weakSelf] {
      if (auto self = weakSelf.lock()) self->finishLaunch();
    });
  });
}

void AppDelegate::finishLaunch() {
  if (launchWorkDone_ || terminated_) return;
  launchWorkDone_ = true;
  using startuptime::mark;
  // The installation identity exists from the first run on.
  PublicInstallation::identity(userDefaults());
  SoupSession* reportSession = makeUpdateSession(8);
  installationReporter_ = std::make_unique<InstallationReporter>(userDefaults(), reportSession);
  g_object_unref(reportSession);
  // No window follows the report status; the settings page asks for it.
  installationReporter_->changed = [] {};
  mark("installation identity and reporter");
  installationReporter_->report(json::stringAt(state_.metadata, "version").value_or(""),
                                json::stringAt(state_.metadata, "build").value_or(""));
  mark("installation report");
  automaticUpdater_->start();
  mark("automatic updater started");
}

void AppDelegate::watchFirstFrames() {
  auto weakSelf = weak();
  auto mapped = std::make_shared<sigc::connection>();
  *mapped = mainWindow_->signal_map().connect([weakSelf, mapped] {
    mapped->disconnect();
    startuptime::mark("window mapped");
    auto self = weakSelf.lock();
    if (!self) return;
    afterNextPaint(GTK_WIDGET(self->mainWindow_->gobj()), [] { startuptime::mark("first frame"); });
  });
  connections_.push_back(*mapped);
}

void AppDelegate::homeLoaded() {
  if (homeShown_) return;
  homeShown_ = true;
  startuptime::mark("home page loaded");
  afterNextPaint(GTK_WIDGET(browserView_), [] { startuptime::mark("home page shown"); });
}

void AppDelegate::showStartupAlert(std::exception_ptr error) {
  // One modal alert; the application ends when it is dismissed. Nothing stored is touched.
  auto app = application_;
  auto* dialog = makeAlert(nullptr, Gtk::MessageType::WARNING, Startup::alertTitle, Startup::alertText(error), {"好"},
                           0, [app](int) { app->quit(); });
  dialog->set_title("Marrowfinch");
  application_->add_window(*dialog);
  dialog->present();
}

void AppDelegate::terminate() {
  if (terminated_ || !launched_) return;
  terminated_ = true;
  if (workspace_) workspace_->shutdown();
  if (installationReporter_) installationReporter_->stop();
  if (modes_) modes_->invalidateFrameTimer();
  saveWindowState();
  if (settings_) settings_->discardSettings();
  if (modes_) modes_->attach(nullptr);
  frame_.reset();
  // Last: this may start the update helper.
  if (automaticUpdater_) automaticUpdater_->installOnExit();
}

void AppDelegate::saveWindowState() {
  if (modes_) {
    modes_->saveWindowState();
    return;
  }
  try {
    windowState_.save(userDefaults());
  } catch (const std::exception& e) {
    g_log_structured("Marrowfinch", G_LOG_LEVEL_WARNING, "MESSAGE", "window state not saved: %s", e.what());
  }
}

UserDefaults& AppDelegate::userDefaults() { return UserDefaults::standard(); }

MediaDownloadFolder* AppDelegate::mediaDownloadFolder() { return downloadFolder_.get(); }

// ---------------------------------------------------------------------------
// Main window, web view and workspace

WebKitWebContext* AppDelegate::webContext() {
  if (!context_) {
    context_ = webkit_web_context_new();
    registerBundleResources(context_, scheme_);
  }
  return context_;
}

void AppDelegate::createMainWindow() {
  browserView_ = makeMainWebView();
  {
    const GdkRGBA colour = underPageColour(darkAppearance());
    webkit_web_view_set_background_color(browserView_, &colour);
  }
  // The first push starts the view's web process (a page learns the window
  // state from its start-up snapshot either way).
  bridge_->send(Json::object(), browserView_, false);
  startuptime::mark("main web view");

  mainWindow_ = std::make_unique<Gtk::ApplicationWindow>();
  mainWindow_->set_title("Marrowfinch");
  installMainWindowStyle(*mainWindow_);
  // Not released when closed: closing hides it, and the last-window rule quits.
  mainWindow_->set_hide_on_close(true);
  auto* titlebar = Gtk::make_managed<Gtk::Box>();
  titlebar->set_visible(false);
  mainWindow_->set_titlebar(*titlebar);

  mainWindow_->set_default_size(mainWidth, mainHeight);
  mainWindow_->set_show_menubar(true);
  application_->add_window(*mainWindow_);
  watchWindow(mainWindow_.get());
  // The modes give the window its first size: GTK takes a default size only
  // until the window is realized.
  buildWindowModes();
  // GTK's renderer set-up, the longest step of start-up, while the web and
  // network processes boot on other cores.
  gtk_widget_realize(GTK_WIDGET(mainWindow_->gobj()));
  MainMenus::steadyMenus(*mainWindow_);
  startuptime::mark("window realized");
}

void AppDelegate::completeMainWindow() {
  // The workspace made since learns the mode, width and pin.
  installToolbar();
  modes_->configureWindowMode(true);
  applyAppearance(mainWindow_.get());
  installEscapeMonitor();
}

WebKitWebView* AppDelegate::makeMainWebView() {
  WebKitNetworkSession* session = AccountDataStore::session(state_.currentAccount, state_.accountRoot);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // No swipe navigation: with it WebKitGTK renders a snapshot of the whole
  // view on the main thread for every history entry (a pushState too) and
  // keeps up to hundreds of MiB of them in this process, beyond our reach.
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext(), "network-session", session,
                                            "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_ref_sink(view);

  bridge_->attachMain(view);
  installUserScripts(webkit_web_view_get_user_content_manager(view), false, nullptr);

  auto weakSelf = weak();
  WebViewHooks hooks;
  hooks.route = [weakSelf](const Url& url) {
    if (auto self = weakSelf.lock()) self->route(url);
  };
  hooks.finished = [weakSelf, view] {
    auto self = weakSelf.lock();
    if (self && self->browserView_ == view) self->bridge_->send(Json::object(), view, false);
  };
  hooks.main = this;
  attachWebViewDelegate(view, WebViewRole::main, std::move(hooks));

  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer self) -> gboolean {
                     static_cast<AppDelegate*>(self)->elementFullscreen_ = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer self) -> gboolean {
                     static_cast<AppDelegate*>(self)->elementFullscreen_ = false;
                     return FALSE;
                   }),
                   this);
  watchPageDownloads(session);
  return view;
}

void AppDelegate::installUserScripts(WebKitUserContentManager* manager, bool local, LocalStore* settings) {
  if (!scriptLibrary_) scriptLibrary_ = std::make_unique<WebScriptLibrary>(state_.root, state_.metadata, focusWorldName);
  Json snapshot = Json::object();
  if (!local) snapshot = startupSnapshot(settings ? *settings : *store_);
  scriptLibrary_->install(manager, local, snapshot);
}

void AppDelegate::installUserScripts() {
  if (browserView_) installUserScripts(webkit_web_view_get_user_content_manager(browserView_), false, nullptr);
}

Json AppDelegate::startupSnapshot(LocalStore& settings) {
  Json defaults = state_.metadata.contains("defaults") && state_.metadata["defaults"].is_object()
                      ? state_.metadata["defaults"]
                      : Json::object();
  Json snapshot = Json::object();
  snapshot["startupSettings"] = settings.get(defaults);
  snapshot["windowPreferences"] = bridge_->windowPreferences();
  snapshot["dark"] = darkAppearance();
  snapshot["sidebarCollapsed"] = workspace_ ? workspace_->sidebarCollapsed() : true;
  snapshot["nativeNoteClose"] = true;
  return snapshot;
}

void AppDelegate::makeWorkspace() {
  browserWeb_ = std::make_shared<gui::WebView>(browserView_);
  WebKitWebView* view = browserView_;
  auto weakSelf = weak();
  browserWeb_->setLoadFailedHandler(
      [view](const PortableError& error, const std::string& uri) { webViewLoadFailed(view, error, uri); });
  auto port = std::make_shared<WebKitViewPort>(browserWeb_);

  WorkspaceEnvironment environment;
  environment.resourceFolder = state_.root.parent_path();
  environment.openExternal = openWithSystem;
  auto current = [weakSelf, view]() -> std::shared_ptr<AppDelegate> {
    auto self = weakSelf.lock();
    return self && self->browserView_ == view ? self : nullptr;
  };
  workspace_.reset(
      new WorkspaceController(
          port, store_,
          [current](const Json& payload) {
            if (auto self = current()) self->pushToPages(payload);
          },
          [weakSelf] {
            if (auto self = weakSelf.lock()) self->openSettings();
          },
          [weakSelf](const std::string& word) {
            if (auto self = weakSelf.lock()) self->windowAction(word);
          },
          [weakSelf]() -> Json {
            auto self = weakSelf.lock();
            return self ? self->bridge_->windowPreferences() : Json::object();
          },
          [weakSelf](const Json& patch) {
            auto self = weakSelf.lock();
            if (!self) throw LocalStoreError(LocalStoreError::invalidRequest);
            self->applyWindowPreferences(patch);
          },
          [weakSelf, view](bool dark) {
            if (auto self = weakSelf.lock()) self->themeReported(dark, view);
          },
          environment),
      WorkspaceController::MainThreadDelete{});
  workspace_->setMediaAction([weakSelf](const std::string& command) {
    if (auto self = weakSelf.lock()) self->mediaAction(command);
  });
  // Whether a note can be searched, the results need a login and the like show in the menus.
  workspace_->setStateChanged([weakSelf] {
    if (auto self = weakSelf.lock()) self->validateMenus();
  });
  // An Escape the focused field's input method declined, which the monitor left to it.
  workspace_->setEscape([weakSelf] {
    auto self = weakSelf.lock();
    return self && self->escapeKey(true);
  });
  mediaPageChanged();
  workspaceBridge_ = std::make_shared<WorkspaceBridge>(*workspace_);
}

void AppDelegate::revealWorkspace() {
  mainWindow_->set_child(workspace_->root);
  mainWindow_->set_title("Marrowfinch");
  gtk_widget_grab_focus(GTK_WIDGET(browserView_));
  workspace_->goHome();
}

void AppDelegate::pushToPages(const Json& payload) {
  if (browserView_) bridge_->send(payload, browserView_, false);
  if (settings_ && settings_->settingsView()) bridge_->send(payload, settings_->settingsView(), true);
}

std::shared_ptr<BridgeWorkspace> AppDelegate::workspace() { return workspaceBridge_; }

Rect AppDelegate::mainWindowFrame() const {
  if (!mainWindow_) return Rect{};
  if (frame_) return frame_->frame();
  return Rect{0, 0, static_cast<double>(mainWindow_->get_width()), static_cast<double>(mainWindow_->get_height())};
}

// ---------------------------------------------------------------------------
// Appearance

bool AppDelegate::darkAppearance() const {
  switch (windowState_.readingTheme) {
    case ReadingTheme::light:
      return false;
    case ReadingTheme::dark:
      return true;
    case ReadingTheme::page:
      if (pageDark_) return *pageDark_;
      [[fallthrough]];
    case ReadingTheme::system:
      break;
  }
  return Appearance::shared().systemScheme() == AppearanceScheme::dark;
}

void AppDelegate::applyAppearance(Gtk::Window* window) {
  if (!window) return;
  const bool dark = darkAppearance();
  const bool followsSystem = windowState_.readingTheme == ReadingTheme::system;
  Appearance::shared().setChoice(followsSystem ? AppearanceChoice::system
                                                    : (dark ? AppearanceChoice::dark : AppearanceChoice::light));
  const GdkRGBA colour = underPageColour(dark);
  if (window == mainWindow_.get()) {
    if (browserView_) webkit_web_view_set_background_color(browserView_, &colour);
    return;
  }
  // The settings and privacy windows show a web view: its page learns the appearance here.
  auto* view = WEBKIT_IS_WEB_VIEW(window->get_child() ? window->get_child()->gobj() : nullptr)
                   ? WEBKIT_WEB_VIEW(window->get_child()->gobj())
                   : nullptr;
  if (!view) return;
  webkit_web_view_set_background_color(view, &colour);
  const std::string script = std::string("document.documentElement.toggleAttribute('dark',") + (dark ? "true" : "false") + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void AppDelegate::applyAppearanceEverywhere() {
  applyAppearance(mainWindow_.get());
  if (!settings_) return;
  if (GtkWindow* window = settings_->settingsWindow()) applyAppearance(Glib::wrap(window));
  if (GtkWindow* window = settings_->privacyWindow()) applyAppearance(Glib::wrap(window));
}

void AppDelegate::makeSettingsWindows() {
  auto weakSelf = weak();
  SettingsWindows::Hooks hooks;
  hooks.context = webContext();
  hooks.application = application_->gobj();
  hooks.installLocalScripts = [weakSelf](WebKitUserContentManager* manager) {
    if (auto self = weakSelf.lock()) self->installUserScripts(manager, true, nullptr);
  };
  hooks.applyAppearance = [weakSelf](GtkWindow* window) {
    if (auto self = weakSelf.lock()) self->applyAppearance(Glib::wrap(window));
  };
  hooks.route = [weakSelf](const Url& url) {
    if (auto self = weakSelf.lock()) self->route(url);
  };
  if (auto it = state_.metadata.find("contactEmail"); it != state_.metadata.end() && it->is_string())
    hooks.contactEmail = it->get<std::string>();
  hooks.mainFrame = mainFrameSource();
  settings_ = std::make_unique<SettingsWindows>(*this, *bridge_, std::move(hooks));
}

std::function<std::optional<Rect>()> AppDelegate::mainFrameSource() {
  return [weakSelf = weak()]() -> std::optional<Rect> {
    auto self = weakSelf.lock();
    if (!self || !self->frame_) return std::nullopt;
    return self->frame_->hints().frame();
  };
}

void AppDelegate::themeReported(bool dark, WebKitWebView* view) {
  if (browserView_ != view) return;
  if (windowState_.readingTheme != ReadingTheme::page) return;
  if (pageDark_ == dark) return;
  pageDark_ = dark;
  applyAppearanceEverywhere();
  pushToPages(Json{{"dark", dark}});
}

// ---------------------------------------------------------------------------
// The Escape key, in the capture phase so the page never sees a consumed one

void AppDelegate::installEscapeMonitor() {
  // Events, not a key controller: the release that follows a press some
  // field consumed for us must be swallowed too, and a key controller only
  // swallows releases of the presses it handled itself.
  auto controller = Gtk::EventControllerLegacy::create();
  controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  auto weakSelf = weak();
  controller->signal_event().connect(
      [weakSelf](const std::shared_ptr<const Gdk::Event>& event) -> bool {
        auto self = weakSelf.lock();
        const auto type = event->get_event_type();
        if (!self || (type != Gdk::Event::Type::KEY_PRESS && type != Gdk::Event::Type::KEY_RELEASE) ||
            event->get_keyval() != GDK_KEY_Escape) {
          return false;
        }
        if (type == Gdk::Event::Type::KEY_RELEASE) {
          // The release of a press left to a field that still has the keys
          // is the field's: its key controller saw the press and waits for
          // the release. Once the press has closed the field, the release
          // stays out of what has the keys now.
          if (std::exchange(self->escapeLeftToField_, false) && self->workspace_ &&
              self->workspace_->focusInTextField()) {
            self->consumedEscape_ = false;
            return false;
          }
          return self->escapeKey(false);
        }
        // A text field's input method answers first: the field hands back a
        // key it declined (WorkspaceController::setEscape), and one it took
        // (ending a composition, leaving a command) closes nothing.
        if (!self->elementFullscreen_ && self->workspace_ && self->workspace_->focusInTextField()) {
          self->escapeLeftToField_ = true;
          return false;
        }
        self->escapeLeftToField_ = false;
        return self->escapeKey(true);
      },
      false);
  mainWindow_->add_controller(controller);
}

bool AppDelegate::escapeKey(bool down) {
  if (!workspace_) return false;
  // An open popover or the More menu takes the key before anything else.
  if (workspace_->consumeMenuEscape(GDK_KEY_Escape, down)) {
    consumedEscape_ = down;
    return true;
  }
  if (!down && consumedEscape_) {
    consumedEscape_ = false;
    return true;
  }
  if (elementFullscreen_) {
    if (down) {
      consumedEscape_ = true;
      browserWeb_->evaluate("document.exitFullscreen?.().catch(()=>{});", focusWorldName, nullptr);
    }
    return true;
  }
  if (!down) return false;
  consumedEscape_ = workspace_->dismissNativePanel();
  return consumedEscape_;
}

// ---------------------------------------------------------------------------
// Lifecycle: activity pushes and the last-window rule

void AppDelegate::observeLifecycle() {
  auto weakSelf = weak();
  connections_.push_back(Appearance::shared().signalChanged().connect([weakSelf] {
    auto self = weakSelf.lock();
    if (!self || self->windowState_.readingTheme != ReadingTheme::system) return;
    self->applyAppearanceEverywhere();
    if (self->workspace_) self->workspace_->syncPopoverAppearance();
    self->pushToPages(Json::object());
  }));
  watchScreens();
  connections_.push_back(application_->signal_window_added().connect([weakSelf](Gtk::Window* window) {
    if (auto self = weakSelf.lock()) self->watchWindow(window);
  }));
}

void AppDelegate::watchWindow(Gtk::Window* window) {
  auto weakSelf = weak();
  auto activity = [weakSelf, window] {
    auto self = weakSelf.lock();
    if (!self || !self->mainWindow_) return;
    if (window == self->mainWindow_.get()) {
      const bool hidden = !self->mainWindow_->get_visible() || self->mainWindowMinimized();
      if (hidden && !self->wasHidden_ && self->windowState_.pauseHiddenMedia && self->browserView_) {
        webkit_web_view_evaluate_javascript(
            self->browserView_, "document.querySelectorAll('video,audio').forEach(m=>{try{m.pause()}catch(e){}});", -1,
            nullptr, nullptr, nullptr, nullptr, nullptr);
      }
      self->wasHidden_ = hidden;
    }
    if (self->launched_) self->pushToPages(Json::object());
  };
  connections_.push_back(window->property_is_active().signal_changed().connect(activity));
  connections_.push_back(window->property_visible().signal_changed().connect([weakSelf, activity] {
    activity();
    if (auto self = weakSelf.lock()) self->lastWindowCheck();
  }));
}

bool AppDelegate::mainWindowMinimized() const {
  GdkSurface* surface = mainWindow_ ? gtk_native_get_surface(GTK_NATIVE(mainWindow_->gobj())) : nullptr;
  return surface && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

void AppDelegate::lastWindowCheck() {
  // Hidden windows (a closed settings or privacy window) do not keep the application alive.
  for (Gtk::Window* window : application_->get_windows())
    if (window->get_visible()) return;
  application_->quit();
}

// ---------------------------------------------------------------------------
// Links handed to the application

void AppDelegate::receiveSharedURL(const std::string& uri) {
  present();
  auto token = sharedOpen_.watch();
  std::weak_ptr<BridgeWorkspace> captured = workspaceBridge_;
  auto weakSelf = weak();
  Glib::signal_idle().connect_once([weakSelf, captured, uri] {
    auto self = weakSelf.lock();
    auto workspace = captured.lock();
    if (!self || !workspace || workspace != self->workspaceBridge_) return;
    workspace->openSharedText(uri, [weakSelf, captured](SharedTextOutcome outcome) {
      auto me = weakSelf.lock();
      auto still = captured.lock();
      if (!me || !still || still != me->workspaceBridge_) return;
      switch (outcome.kind) {
        case SharedTextOutcome::Kind::opened:
        case SharedTextOutcome::Kind::cancelled:
          return;
        case SharedTextOutcome::Kind::noLink:
          me->showNotice("这个链接不是可打开的小红书笔记。");
          return;
        case SharedTextOutcome::Kind::failed:
          me->showNotice(outcome.message);
          return;
      }
    });
  });
}

// ---------------------------------------------------------------------------
// Routing

void AppDelegate::route(const Url& url) {
  RouteDecision decision = routeFor(url);
  switch (decision.target) {
    case RouteDecision::Target::privacy:
      if (settings_) settings_->openPrivacy();
      return;
    case RouteDecision::Target::mainView:
      present();
      load(*decision.url);
      return;
    case RouteDecision::Target::external:
      openWithSystem(*decision.url);
      return;
    case RouteDecision::Target::drop:
      return;
  }
}

// ---------------------------------------------------------------------------
// MainViewEvents

bool AppDelegate::prefersLocalHome() const { return workspace_ && workspace_->prefersLocalHome(); }

void AppDelegate::navigationRequested(const Url& url, bool userInitiated) {
  if (workspace_) workspace_->navigationRequested(url, userInitiated);
}
void AppDelegate::navigationStarted(const std::optional<Url>& url) {
  if (workspace_) workspace_->navigationStarted(url);
}
void AppDelegate::navigationCommitted() {
  if (workspace_) workspace_->navigationCommitted();
}
void AppDelegate::navigationFinished() {
  const char* uri = browserView_ ? webkit_web_view_get_uri(browserView_) : nullptr;
  if (uri) {
    g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch page loaded: %s", uri);
    if (WorkspacePage::localHome().toString() == uri) homeLoaded();
  }
  firstPageShown();
  if (workspace_) workspace_->navigationFinished();
}
void AppDelegate::navigationFailed(const PortableError& error, const std::optional<Url>& failingURL) {
  finishLaunch();
  if (!workspace_) return;
  workspace_->failure(error, failingURL);
  // Beside "page loaded": the failure the bar records after this report.
  g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch page failed: %s %s",
                   workspace_->diagnosticFailure().c_str(), failingURL ? failingURL->toString().c_str() : "");
}
void AppDelegate::httpStatus(int status) {
  if (workspace_) workspace_->httpFailure(status);
}
void AppDelegate::processTerminated() {
  finishLaunch();
  if (workspace_) workspace_->processTerminated();
}
void AppDelegate::openHome(bool browsing) {
  if (workspace_) workspace_->openHome(browsing);
}
void AppDelegate::showNotice(const std::string& text) {
  if (workspace_) workspace_->showNotice(text);
}
void AppDelegate::load(const Url& url) {
  if (browserWeb_) browserWeb_->load(url.toString(), workspaceLoadTimeout);
}

// ---------------------------------------------------------------------------
// Window preferences and the windows of other code

void AppDelegate::applyWindowPreferences(const Json& patch) {
  windowState_.apply(patch);
  saveWindowState();
  applyAppearanceEverywhere();
  pushToPages(Json::object());
}

void AppDelegate::windowAction(const std::string& word) {
  if (!mainWindow_ || !workspace_ || !modes_) return;
  modes_->windowAction(word);
  validateMenus();
}

void AppDelegate::openSettings() {
  if (settings_) settings_->openSettings();
}
void AppDelegate::openAppSettings() {
  if (settings_) settings_->openAppSettings();
}
void AppDelegate::closeSettings() {
  if (settings_) settings_->closeSettings();
}

}  // namespace mrf
