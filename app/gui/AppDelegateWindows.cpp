// The delegate's window modes, title bar, menus and browse commands.
#include "app/BridgeOperations.h"
#include "app/gui/AppDelegate.h"
#include "app/gui/MainWindowFrame.h"
#include "app/gui/SettingsWindows.h"
#include "mrf/BuildConfig.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "workspace/WorkspaceController.h"

#include <webkit/webkit.h>

namespace mrf {
namespace {

// Connects the delegate to window modes, menus and the main web view. buildWindowModes creates
// WindowModes and the frame, installs the header and starts observeBrowser. The WindowModeHost
// methods pass resize and layout requests on to workspace_ and do nothing without one, except
// prepareResize, which then runs its continuation at once. perform handles window presets and
// application commands first, then browse commands on the main workspace, whichever window is
// active. observeBrowser and dropBrowserObservations keep the handler ids for the view and its
// history list, so a change of view can disconnect them.
std::string homeFeedURL() {
  std::string text = "https://";
  text.append(build::webHost).append("/explore");
  return text;
}

// True only for a view whose URI starts with https:; a null view or a view without a URI gives
// false.
bool httpsPage(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && g_str_has_prefix(uri, "https:");
}

}  // namespace

void AppDelegate::buildWindowModes() {
  // WindowModes gets this delegate as its host, so the WindowModeHost methods below are its
  // callbacks; frame_ is attached to modes_ once both exist.
  modes_ = std::make_unique<WindowModes>(windowState_, *this, userDefaults(), Clock::system());
  frame_ = std::make_unique<MainWindowFrame>(*mainWindow_, *modes_);
  modes_->attach(frame_.get());
  auto weakSelf = weak();
  // Full-screen state feeds menuContext, so the menus are checked again whenever the window enters
  // or leaves full screen.
  connections_.push_back(mainWindow_->property_fullscreened().signal_changed().connect([weakSelf] {
    if (auto self = weakSelf.lock()) self->validateMenus();
  }));
  installToolbar();
  modes_->configureWindowMode(true);
  observeBrowser();
}

void AppDelegate::watchScreens() {
  auto display = Gdk::Display::get_default();
  if (!display) return;
  auto weakSelf = weak();
  // The change positions and counts are ignored; any change to the monitor list calls
  // screensChanged.
  connections_.push_back(display->get_monitors()->signal_items_changed().connect([weakSelf](guint, guint, guint) {
    auto self = weakSelf.lock();
    if (self && self->modes_) self->modes_->screensChanged();
  }));
}

// --- WindowModeHost ---

void AppDelegate::prepareResize(std::function<void()> then) {
  // Without a workspace there is nothing to prepare, so the continuation runs at once instead of
  // being dropped.
  if (!workspace_) {
    then();
    return;
  }
  workspace_->prepareResize(std::move(then));
}

void AppDelegate::workspaceWindow(bool small, double width, bool pinned) {
  if (workspace_) workspace_->setSmallWindow(small, width, pinned);
}

void AppDelegate::beginLiveResize() {
  if (workspace_) workspace_->beginLiveResize();
}

void AppDelegate::endLiveResize() {
  if (workspace_) workspace_->endLiveResize();
}

void AppDelegate::alignWindowControls() {
  if (workspace_) workspace_->alignWindowControls();
}

void AppDelegate::installToolbar() {
  if (!mainWindow_) return;
  // The workspace header is the title bar; the window's own stays hidden.
  mainWindow_->set_title("Marrowfinch");
  if (workspace_) workspace_->installHeader(windowState_.mode == WindowMode::small);
}

void AppDelegate::syncSettingsWindow() {
  if (settings_) settings_->syncSettingsWindow();
}


void AppDelegate::pushWindowPreferences() {
  // An empty object goes to the pages only after launch; the menus are checked either way.
  if (launched_) pushToPages(Json::object());
  validateMenus();
}

void AppDelegate::popUpAccountMenu() {
  if (!mainWindow_ || !workspace_) return;
  Gtk::Widget& anchor = workspace_->root;
  // Only one account popover exists at a time; an earlier one is unparented before the new one is
  // made.
  if (accountPopover_) {
    accountPopover_->unparent();
    accountPopover_ = nullptr;
  }
  auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(
      MainMenus::accountMenu(accountMenuItems(state_.accountProfiles, state_.currentAccount.id)));
  popover->set_parent(anchor);
  popover->set_has_arrow(false);
  accountPopover_ = popover;
  // At the pointer: surface coordinates through the window's own transform into the anchor.
  double x = anchor.get_width() / 2.0;
  double y = 0;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(mainWindow_->gobj()));
  GdkSeat* seat = surface ? gdk_display_get_default_seat(gdk_surface_get_display(surface)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  double px = 0;
  double py = 0;
  if (pointer && gdk_surface_get_device_position(surface, pointer, &px, &py, nullptr)) {
    double tx = 0;
    double ty = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(mainWindow_->gobj()), &tx, &ty);
    // Subtracting the surface transform turns surface coordinates into window ones; a pointer at
    // 120,40 with a transform of 10,10 becomes 110,30 before compute_point moves it into the
    // anchor.
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(px - tx), static_cast<float>(py - ty));
    graphene_point_t out;
    if (gtk_widget_compute_point(GTK_WIDGET(mainWindow_->gobj()), anchor.gobj(), &in, &out)) {
      x = out.x;
      y = out.y;
    }
  }
  // A 1 by 1 rectangle points the popover at a single spot; the cast truncates the fractional
  // part, so 110.7 becomes 110.
  const Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
  popover->set_pointing_to(at);
  popover->popup();
}

// --- Menus ---

void AppDelegate::validateMenus() {
  if (menus_) menus_->validate();
}

MenuContext AppDelegate::menuContext() const {
  MenuContext context;
  context.hasMainWindow = mainWindow_ != nullptr;
  context.fullScreen = mainWindow_ && mainWindow_->is_fullscreen();
  context.mode = windowState_.mode;
  context.pinned = pinned();
  context.hasWorkspace = workspace_ != nullptr;
  context.canFindInNote = workspace_ && workspace_->canFindInNote();
  // With no workspace the label falls back to a fixed text.
  context.returnToSearchLabel = workspace_ ? workspace_->returnToSearchLabel() : std::string("返回搜索结果");
  return context;
}

std::vector<Gtk::Window*> AppDelegate::applicationWindows() const {
  std::vector<Gtk::Window*> windows;
  // Only visible windows are returned, so hide minimizes just those.
  for (Gtk::Window* window : application_->get_windows())
    if (window->get_visible()) windows.push_back(window);
  return windows;
}

void AppDelegate::perform(MenuCommand command) {
  using C = MenuCommand;
  // A preset command becomes a window action named by its raw value and skips the rest of the
  // dispatch.
  if (auto preset = presetOf(command)) {
    if (modes_) modes_->windowAction(rawValue(*preset));
    return;
  }
  // Window commands address the active window, which may be other than the main one.
  Gtk::Window* active = application_->get_active_window();
  switch (command) {
    case C::about:
      if (settings_) settings_->about(mainWindow_ ? GTK_WINDOW(mainWindow_->gobj()) : nullptr);
      return;
    case C::settings:
      openSettings();
      return;
    case C::privacy:
      if (settings_) settings_->openPrivacy();
      return;
    case C::appSettings:
      openAppSettings();
      return;
    case C::downloadPage:
      openDownloadPage();
      return;
    case C::updates:
      openUpdates();
      return;
    case C::hide:
      for (Gtk::Window* window : applicationWindows()) window->minimize();
      return;
    case C::quit:
      application_->quit();
      return;
    case C::minimize:
      if (active) active->minimize();
      return;
    case C::toggleFullScreen:
      // With no active window, the full-screen toggle falls back to the main window.
      if (!active) active = mainWindow_.get();
      if (!active) return;
      if (active->is_fullscreen()) {
        active->unfullscreen();
      } else {
        active->fullscreen();
      }
      return;
    case C::compactWindow:
      if (modes_) modes_->setWindowMode(WindowMode::small);
      return;
    case C::standardWindow:
      if (modes_) modes_->setWindowMode(WindowMode::standard);
      return;
    case C::toggleSmallWindow:
      if (modes_) modes_->windowAction("toggle");
      return;
    case C::togglePin:
      if (modes_) modes_->togglePin();
      return;
    // Commands not handled here fall through to the browse commands below.
    default:
      break;
  }
  // The browse commands address the main window's workspace whatever is in front.
  if (!workspace_) return;
  switch (command) {
    case C::openSharedText:
      workspace_->openShareEditor();
      break;
    case C::pasteSharedNote:
      workspace_->pasteAndOpenNote();
      break;
    case C::back:
      workspace_->back();
      break;
    case C::forward:
      workspace_->forward();
      break;
    case C::reload:
      // Reload only reloads an https page; otherwise the window comes forward and the workspace
      // goes home, as goHome does.
      if (httpsPage(browserView_)) {
        workspace_->reload();
        break;
      }
      present();
      workspace_->goHome();
      break;
    case C::goHome:
      present();
      workspace_->goHome();
      break;
    case C::focusCurrentSearch:
      workspace_->focusSearch();
      break;
    case C::findInPage:
      workspace_->showFind();
      break;
    case C::returnToSearch:
      workspace_->returnToSearch();
      break;
    case C::finishSearch:
      try {
        // Throws when there is no search to finish; the throw is swallowed, so the command then
        // does nothing.
        workspace_->perform(FocusAction::finish);
      } catch (const std::exception&) {
        // Nothing to finish.
      }
      break;
    case C::toggleSidebar:
      workspace_->toggleSidebar();
      break;
    case C::openInBrowser: {
      // An https page opens in the default handler by its own URI; any other page, or no view,
      // opens the home feed built by homeFeedURL.
      if (httpsPage(browserView_)) {
        filemanager::launchDefault(webkit_web_view_get_uri(browserView_));
      } else {
        filemanager::launchDefault(homeFeedURL());
      }
      break;
    }
    default:
      break;
  }
}

// --- Following the main view ---

void AppDelegate::dropBrowserObservations() {
  if (browserView_) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(browserView_);
    // The ids of the view and of its history list share one vector, so each id is tried on both,
    // and is_connected skips the object it does not belong to.
    for (gulong id : browserObservations_) {
      if (g_signal_handler_is_connected(browserView_, id)) g_signal_handler_disconnect(browserView_, id);
      if (g_signal_handler_is_connected(list, id)) g_signal_handler_disconnect(list, id);
    }
  }
  // The ids are cleared even when there is no view left to disconnect them from.
  browserObservations_.clear();
}

void AppDelegate::observeBrowser() {
  // Dropping first keeps a repeated call from connecting a second set of handlers.
  dropBrowserObservations();
  if (!browserView_) return;
  using Token = std::weak_ptr<AppDelegate>;
  // Each connection gets its own heap weak_ptr, which destroy deletes when that handler is
  // disconnected.
  auto destroy = +[](gpointer data, GClosure*) { delete static_cast<Token*>(data); };
  using Notify = void (*)(GObject*, GParamSpec*, gpointer);
  // A page may change its history hundreds of times a second: one refresh
  // follows however many changes came before it.
  Notify loading = [](GObject*, GParamSpec*, gpointer data) {
    auto self = static_cast<Token*>(data)->lock();
    if (self && self->workspace_) self->workspace_->refreshSoon();
  };
  using Changed = void (*)(WebKitBackForwardList*, gpointer, gpointer, gpointer);
  Changed history = [](WebKitBackForwardList*, gpointer, gpointer, gpointer data) {
    auto self = static_cast<Token*>(data)->lock();
    if (self && self->workspace_) self->workspace_->refreshSoon();
  };
  // Loading changes and history changes both only ask the workspace to refresh soon.
  browserObservations_.push_back(g_signal_connect_data(browserView_, "notify::is-loading", G_CALLBACK(loading),
                                                       new Token(weak()), destroy, GConnectFlags(0)));
  // Back and forward availability follows the history list.
  browserObservations_.push_back(g_signal_connect_data(webkit_web_view_get_back_forward_list(browserView_), "changed",
                                                       G_CALLBACK(history), new Token(weak()), destroy,
                                                       GConnectFlags(0)));
}

}  // namespace mrf
