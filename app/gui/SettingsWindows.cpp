/*
 * Builds and manages the settings and privacy windows, each a web view in its own window, plus the
 * about panel. Each window is made lazily on first open with a fresh user content manager, kept
 * hidden rather than destroyed on close, and presented again on later opens; a page process that
 * ends flags its window for reload at the next opening. The settings view is attached to the
 * ScriptBridge before its first load and gets category pushes from openAppSettings or
 * settingsPageFinished. View callbacks reach this object only through the weak alive_ pointer, so
 * they do nothing once it is gone.
 */
#include "app/gui/SettingsWindows.h"

#include "app/gui/Alert.h"
#include "app/gui/ScriptBridge.h"
#include "app/gui/WebViewDelegate.h"
#include "mrf/BuildConfig.h"
#include "platform/gui/WindowHints.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <exception>

namespace mrf {

namespace {

constexpr int kMinimumWidth = 400;
constexpr int kMinimumHeight = 500;

// A key with no string value yields an empty string, so aboutText still builds its text from
// partial metadata.
std::string metadataText(const Json& metadata, const char* key) {
  return json::stringAt(metadata, key).value_or("");
}

// Where a category request went: requested, pushed at once, kept for the next
// finished load, or delivered by that load ("none" when no request waited).
void logCategory(const char* step, const std::string& category) {
  g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch settings category %s: %s", step,
                   category.c_str());
}

}  // namespace

SettingsWindows::SettingsWindows(BridgeHost& host, ScriptBridge& bridge, Hooks hooks)
    : host_(host), bridge_(bridge), hooks_(std::move(hooks)), alive_(std::make_shared<SettingsWindows*>(this)) {
  // An empty contact address falls back to "support@" followed by build::makerHost.
  if (hooks_.contactEmail.empty()) {
    hooks_.contactEmail = "support@";
    hooks_.contactEmail.append(build::makerHost);
  }
}

SettingsWindows::~SettingsWindows() {
  // Resetting alive_ first makes every callback's weak.lock() fail, so signals fired while the
  // views are torn down below no longer reach this object.
  alive_.reset();
  discardSettings();
  // The privacy window gets the same teardown as discardSettings, minus the bridge detach: hints
  // dropped, window destroyed, then the reference taken in makeWindow released.
  if (privacyWindow_) {
    privacyHints_.reset();
    gtk_window_destroy(privacyWindow_);
    g_object_unref(privacyWindow_);
    privacyWindow_ = nullptr;
    privacyView_ = nullptr;
  }
}

Size SettingsWindows::settingsSize(WindowMode mode) {
  // Small mode gives 440×640 and every other mode 860×780; syncSettingsWindow uses this only when
  // no size was remembered for the mode.
  return mode == WindowMode::small ? Size{440, 640} : Size{860, 780};
}

std::string SettingsWindows::aboutText(const Json& metadata, const std::string& contactEmail) {
  std::string text = "Linux 公开版 ";
  text.append(metadataText(metadata, "version"));
  text.append("\n构建 ").append(metadataText(metadata, "build")).append(" · ");
  text.append(metadataText(metadata, "builtAt"));
  text.append("\n专注组件 ").append(metadataText(metadata, "coreVersion"));
  text.append("\n独立的非官方应用 · ").append(contactEmail);
  text.append("\n小红书内容需联网；登录与 Chrome 独立。");
  return text;
}

void SettingsWindows::applyBackground(WebKitWebView* view) const {
  // The background follows the host's dark appearance at the moment the view is made.
  GdkRGBA colour = host_.darkAppearance() ? GdkRGBA{0.098f, 0.098f, 0.122f, 1.0f} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &colour);
}

WebKitWebView* SettingsWindows::makeView(WebKitUserContentManager* manager, WebViewRole role) {
  // Fullscreen, swipe navigation and script-opened windows are turned off for both local pages.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", hooks_.context, "user-content-manager",
                                            manager, "network-session", webkit_network_session_get_default(),
                                            "settings", settings, nullptr));
  // The settings object was handed over as a construction property, so the local reference can be
  // released here.
  g_object_unref(settings);
  applyBackground(view);

  // Every hook captures the weak alive_ pointer rather than this, so a signal arriving after
  // destruction is ignored.
  std::weak_ptr<SettingsWindows*> weak = alive_;
  WebViewHooks hooks;
  hooks.route = [weak](const Url& url) {
    if (auto self = weak.lock(); self && (*self)->hooks_.route) (*self)->hooks_.route(url);
  };
  const bool settingsRole = role == WebViewRole::settings;
  // Each finished load reapplies appearance to the matching window; only the settings role then
  // delivers a pending category.
  hooks.finished = [weak, settingsRole] {
    auto self = weak.lock();
    if (!self) return;
    SettingsWindows& me = **self;
    GtkWindow* window = settingsRole ? me.settingsWindow_ : me.privacyWindow_;
    if (window && me.hooks_.applyAppearance) me.hooks_.applyAppearance(window);
    if (settingsRole) me.settingsPageFinished();
  };
  hooks.processEnded = [weak, settingsRole] {
    if (auto self = weak.lock()) settingsRole ? (*self)->settingsProcessEnded() : (*self)->privacyProcessEnded();
  };
  // A page closing itself only hides its window, the same as the hide-on-close set in makeWindow.
  hooks.closed = [weak, settingsRole] {
    auto self = weak.lock();
    if (!self) return;
    GtkWindow* window = settingsRole ? (*self)->settingsWindow_ : (*self)->privacyWindow_;
    if (window) gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  };
  attachWebViewDelegate(view, role, std::move(hooks));
  return view;
}

GtkWindow* SettingsWindows::makeWindow(WebKitWebView* view, const char* title, Size size,
                                       std::unique_ptr<WindowHints>& hints) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  // Sinking the floating reference makes this object an owner; discardSettings or the destructor
  // releases it.
  g_object_ref_sink(window);  // kept, hidden on close, until this object goes
  if (hooks_.application) gtk_window_set_application(window, hooks_.application);
  gtk_window_set_title(window, title);
  gtk_window_set_hide_on_close(window, TRUE);
  gtk_window_set_default_size(window, static_cast<int>(size.width), static_cast<int>(size.height));
  gtk_window_set_child(window, GTK_WIDGET(view));
  // The hints go into the caller's slot so they live exactly as long as that window.
  hints = std::make_unique<WindowHints>(*Glib::wrap(window));
  hints->centreOnFirstShow(hooks_.mainFrame);
  return window;
}

void SettingsWindows::bringToFront(GtkWindow* window) {
  if (hooks_.applyAppearance) hooks_.applyAppearance(window);
  gtk_window_present(window);
}

void SettingsWindows::openSettings() {
  if (const auto workspace = host_.workspace()) workspace->closePopovers();
  const WindowMode mode = host_.windowState().mode;
  if (!settingsWindow_) {
    // If installLocalScripts throws, the manager is released and a warning shown while
    // settingsWindow_ stays null, so the next call tries again.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    try {
      if (hooks_.installLocalScripts) hooks_.installLocalScripts(manager);
    } catch (const std::exception& error) {
      g_object_unref(manager);
      makeAlert(nullptr, Gtk::MessageType::WARNING, "设置无法打开", error.what(), {"好"}, 0, nullptr)->present();
      return;
    }
    WebKitWebView* view = makeView(manager, WebViewRole::settings);
    // The view keeps the manager through its construction property, so this reference can go.
    g_object_unref(manager);

    gtk_widget_set_size_request(GTK_WIDGET(view), kMinimumWidth, kMinimumHeight);
    GtkWindow* window = makeWindow(view, settingsTitle, settingsSize(mode), settingsHints_);
    settingsWindow_ = window;
    settingsView_ = view;
    // Recording the mode here makes syncSettingsWindow below return early on a first open.
    settingsMode_ = mode;
    // The handler is in place before the page can post anything.
    bridge_.attachSettings(view, window);
    webkit_web_view_load_uri(view, settingsURL);
  }
  // After a page process ended, the view reloads and the interrupted title is replaced by the
  // normal one.
  if (settingsNeedsReload_) {
    webkit_web_view_reload(settingsView_);
    settingsNeedsReload_ = false;
    gtk_window_set_title(settingsWindow_, settingsTitle);
  }
  syncSettingsWindow();
  bringToFront(settingsWindow_);
}

void SettingsWindows::syncSettingsWindow() {
  if (!settingsWindow_) return;
  const WindowMode mode = host_.windowState().mode;
  if (settingsMode_ == mode) return;
  // Before switching, the current size is saved under the old mode, unless it is zero (window
  // never laid out); e.g. leaving small at 500×700 and later returning to small restores 500×700
  // instead of 440×640.
  if (settingsMode_) {
    const int width = gtk_widget_get_width(GTK_WIDGET(settingsWindow_));
    const int height = gtk_widget_get_height(GTK_WIDGET(settingsWindow_));
    if (width > 0 && height > 0) settingsFrames_[*settingsMode_] = Size{double(width), double(height)};
  }
  settingsMode_ = mode;
  // The minimum size is re-applied with each mode change.
  gtk_widget_set_size_request(GTK_WIDGET(settingsView_), kMinimumWidth, kMinimumHeight);
  const auto remembered = settingsFrames_.find(mode);
  const Size size = remembered != settingsFrames_.end() ? remembered->second : settingsSize(mode);
  // GTK places windows itself; only the size follows the mode.
  gtk_window_set_default_size(settingsWindow_, static_cast<int>(size.width), static_cast<int>(size.height));
}

void SettingsWindows::settingsProcessEnded() {
  settingsNeedsReload_ = true;
  if (settingsWindow_) gtk_window_set_title(settingsWindow_, interruptedTitle);
}

void SettingsWindows::privacyProcessEnded() {
  privacyNeedsReload_ = true;
  if (privacyWindow_) gtk_window_set_title(privacyWindow_, interruptedTitle);
}

// When the page has finished loading the category is pushed at once into the page world; otherwise
// it waits in requestedSettingsCategory_ for settingsPageFinished. A first open has just started
// its load, so the category is kept then.
void SettingsWindows::openAppSettings() {
  requestedSettingsCategory_ = "app";
  logCategory("requested", "app");
  openSettings();
  if (settingsView_ && !webkit_web_view_is_loading(settingsView_)) {
    logCategory("pushed", "app");
    bridge_.send(Json{{"settingsCategory", "app"}}, settingsView_, true);
    requestedSettingsCategory_.reset();
  } else {
    logCategory("kept", "app");
  }
}

// Each finished load sends one push: the waiting category, consumed here, or an empty object so
// the page still receives the keys the bridge adds to every payload.
void SettingsWindows::settingsPageFinished() {
  if (!settingsView_) return;
  logCategory("delivered", requestedSettingsCategory_.value_or("none"));
  if (requestedSettingsCategory_) {
    bridge_.send(Json{{"settingsCategory", *requestedSettingsCategory_}}, settingsView_, true);
    requestedSettingsCategory_.reset();
  } else {
    bridge_.send(Json::object(), settingsView_, true);
  }
}

void SettingsWindows::closeSettings() {
  if (settingsWindow_) gtk_widget_set_visible(GTK_WIDGET(settingsWindow_), FALSE);
}

// Order matters: hide, detach so the page can post no more, stop loading, and clear the fields
// before destroying so callbacks during destruction see no window. settingsFrames_ survives for
// the next opening.
void SettingsWindows::discardSettings() {
  if (!settingsWindow_) return;
  gtk_widget_set_visible(GTK_WIDGET(settingsWindow_), FALSE);
  bridge_.detach(settingsView_);
  webkit_web_view_stop_loading(settingsView_);
  GtkWindow* window = settingsWindow_;
  settingsWindow_ = nullptr;
  settingsView_ = nullptr;
  settingsNeedsReload_ = false;
  requestedSettingsCategory_.reset();
  settingsHints_.reset();
  gtk_window_destroy(window);
  g_object_unref(window);
}

// The privacy page gets no local scripts and no bridge handler, and opens at a fixed 760×740.
void SettingsWindows::openPrivacy() {
  if (!privacyWindow_) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitWebView* view = makeView(manager, WebViewRole::privacy);
    g_object_unref(manager);
    GtkWindow* window = makeWindow(view, privacyTitle, Size{760, 740}, privacyHints_);
    privacyWindow_ = window;
    privacyView_ = view;
    webkit_web_view_load_uri(view, privacyURL);
  }
  if (privacyNeedsReload_) {
    webkit_web_view_reload(privacyView_);
    privacyNeedsReload_ = false;
    gtk_window_set_title(privacyWindow_, privacyTitle);
  }
  bringToFront(privacyWindow_);
}

void SettingsWindows::about(GtkWindow* parent) {
  // With no parent the alert is unparented; the application's icon at 64 pixels is put above the
  // message text.
  auto* panel = makeAlert(parent ? Glib::wrap(parent) : nullptr, Gtk::MessageType::INFO, "Marrowfinch · 专注搜索",
                          aboutText(host_.metadata(), hooks_.contactEmail), {"好"}, 0, nullptr);
  panel->set_title("关于Marrowfinch");
  // GTK's message dialogs show no icon of their own: the application's above the message.
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(build::bundleIdentifier);
  icon->set_pixel_size(64);
  icon->set_margin_top(8);
  panel->get_message_area()->prepend(*icon);
  panel->present();
}

}  // namespace mrf
