#pragma once
// The settings window (the local settings page, talking to the bridge), the
// privacy window and the about panel. The two windows are made on first use,
// hidden rather than destroyed when closed, and reused; the settings window
// keeps one size per window mode of the main window. Each first shows centred
// on the main window's screen and later where the user left it.
#include "app/BridgeHost.h"
#include "app/NavigationPolicy.h"
#include "store/WindowState.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;

namespace mrf {

class ScriptBridge;
class WindowHints;

class SettingsWindows {
 public:
  static constexpr const char* settingsURL = "marrowfinch://app/settings.html";
  static constexpr const char* privacyURL = "marrowfinch://app/privacy.html";
  static constexpr const char* settingsTitle = "Marrowfinch设置";
  static constexpr const char* privacyTitle = "Marrowfinch 隐私说明";
  // A window whose page process ended wears this until it is opened again.
  static constexpr const char* interruptedTitle = "页面中断，请关闭后重新打开";

  struct Hooks {
    // The context with the "marrowfinch" scheme registered.
    WebKitWebContext* context = nullptr;
    // Windows join the application (which decides what keeps it alive).
    GtkApplication* application = nullptr;
    // installUserScripts(in:local:settings:) for a local page without a
    // settings store. Throws when the scripts cannot be installed.
    std::function<void(WebKitUserContentManager*)> installLocalScripts;
    // applyAppearance(to:) of the delegate.
    std::function<void(GtkWindow*)> applyAppearance;
    // route(): where a link that the settings or privacy page may not show goes.
    std::function<void(const Url&)> route;
    // The contact address the about panel names.
    std::string contactEmail;
    // The main window's frame, whose screen the windows open centred on.
    std::function<std::optional<Rect>()> mainFrame;
  };

  // The bridge must outlive this object.
  SettingsWindows(BridgeHost& host, ScriptBridge& bridge, Hooks hooks);
  ~SettingsWindows();
  SettingsWindows(const SettingsWindows&) = delete;
  SettingsWindows& operator=(const SettingsWindows&) = delete;

  void openSettings();
  // Opens the settings window on its "app" category.
  void openAppSettings();
  // Lays the settings window out for the main window's current mode.
  void syncSettingsWindow();
  // Hides the settings window (the page's "closeSettings", window.close()).
  void closeSettings();
  // Account switch: the window is hidden and dropped, the bridge handler
  // removed; the next opening builds it afresh. Frames per mode survive.
  void discardSettings();
  void openPrivacy();
  // The modal about panel over `parent`.
  void about(GtkWindow* parent);

  // The settings page finished loading: the requested category, else an empty push.
  void settingsPageFinished();
  void settingsProcessEnded();
  void privacyProcessEnded();

  GtkWindow* settingsWindow() const { return settingsWindow_; }
  WebKitWebView* settingsView() const { return settingsView_; }
  GtkWindow* privacyWindow() const { return privacyWindow_; }
  WebKitWebView* privacyView() const { return privacyView_; }
  bool settingsNeedsReload() const { return settingsNeedsReload_; }
  bool privacyNeedsReload() const { return privacyNeedsReload_; }
  const std::optional<std::string>& requestedSettingsCategory() const { return requestedSettingsCategory_; }
  void clearRequestedSettingsCategory() { requestedSettingsCategory_.reset(); }

  // The about panel's informative text from the metadata.
  static std::string aboutText(const Json& metadata, const std::string& contactEmail);
  // The settings window's content size in a mode.
  static Size settingsSize(WindowMode mode);

 private:
  WebKitWebView* makeView(WebKitUserContentManager* manager, WebViewRole role);
  GtkWindow* makeWindow(WebKitWebView* view, const char* title, Size size, std::unique_ptr<WindowHints>& hints);
  void applyBackground(WebKitWebView* view) const;
  void bringToFront(GtkWindow* window);

  BridgeHost& host_;
  ScriptBridge& bridge_;
  Hooks hooks_;
  GtkWindow* settingsWindow_ = nullptr;
  WebKitWebView* settingsView_ = nullptr;
  std::unique_ptr<WindowHints> settingsHints_;
  std::optional<WindowMode> settingsMode_;
  std::map<WindowMode, Size> settingsFrames_;
  bool settingsNeedsReload_ = false;
  GtkWindow* privacyWindow_ = nullptr;
  WebKitWebView* privacyView_ = nullptr;
  std::unique_ptr<WindowHints> privacyHints_;
  bool privacyNeedsReload_ = false;
  std::optional<std::string> requestedSettingsCategory_;
  // Signal handlers of the views hold this weakly.
  std::shared_ptr<SettingsWindows*> alive_;
};

}  // namespace mrf
