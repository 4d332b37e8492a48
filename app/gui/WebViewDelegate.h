#pragma once
// The navigation and UI delegate of every web view of the application
// (decide-policy, load events, page dialogs, permission requests, "create",
// crashes, "close", context menus), built on app/NavigationPolicy. Attach it
// once, before the view's first load; it lives as long as the view.
//
//   settings window:  attachWebViewDelegate(view, WebViewRole::settings, hooks)
//   privacy window:   attachWebViewDelegate(view, WebViewRole::privacy, hooks)
//   main web view:    the application delegate, with `main` set
//
// What the delegate does by itself, for every role: the action policy (the
// blocked log line, cancel), routing of followed links and window.open
// through `route`, page alerts and confirms as plain-text modal dialogs (the
// main view's alerts through `notice`), text prompts answered with no text,
// camera and microphone denied without asking, WebKit's own menu items that
// would open a window or download removed, downloads of views other than the
// main one cancelled, the provisional-failure log line and, outside the main
// view, the alert "页面暂时无法打开" (cancellations excepted).
#include "app/NavigationPolicy.h"
#include "downloads/MediaDownloadError.h"
#include "platform/Error.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace mrf {

// What only the main web view reports; the application delegate implements it.
class MainViewEvents {
 public:
  virtual ~MainViewEvents() = default;

  // Media downloads of the page (the pipeline's port).
  virtual bool mediaDownloadBusy() const = 0;
  virtual void showMediaDownloadError(MediaDownloadError::Kind kind) = 0;

  // The workspace's side (Part of the workspace contract).
  virtual bool prefersLocalHome() const = 0;
  // Re-installs the injected scripts of the main view. Throws what the script library throws.
  virtual void installUserScripts() = 0;
  virtual void navigationRequested(const Url& url, bool userInitiated) = 0;
  virtual void navigationStarted(const std::optional<Url>& url) = 0;
  virtual void navigationCommitted() = 0;
  virtual void navigationFinished() = 0;
  // `failingURL`: the URL whose load failed, when known.
  virtual void navigationFailed(const PortableError& error, const std::optional<Url>& failingURL) = 0;
  virtual void httpStatus(int status) = 0;
  virtual void processTerminated() = 0;
  virtual void openHome(bool browsing) = 0;
  virtual void showNotice(const std::string& text) = 0;
  // Loads `url` in the main view (default cache policy, 60 s time-out).
  virtual void load(const Url& url) = 0;
};

struct WebViewHooks {
  // route(): the privacy window, the main view, the default browser or nothing.
  std::function<void(const Url&)> route;
  // After a load finished (applyAppearance and the push into the page).
  std::function<void()> finished;
  // The page's web process ended.
  std::function<void()> processEnded;
  // The page called window.close().
  std::function<void()> closed;
  // Main view only; must outlive the view.
  MainViewEvents* main = nullptr;
};

void attachWebViewDelegate(WebKitWebView* view, WebViewRole role, WebViewHooks hooks);
// Disconnects the delegate and drops its hooks (the old main view of an account switch).
void detachWebViewDelegate(WebKitWebView* view);

// A failed main-frame load of a view with the delegate (the main view's come
// from gui::WebView's load-failed handler, which also reports time-outs and
// refused certificates), with the URI that failed. The end of that load is
// no finished navigation.
void webViewLoadFailed(WebKitWebView* view, const PortableError& error, const std::string& failingUri);

// `lastNavigation`: the latest action's scheme://host/path, for the failure
// alert; an account switch clears it.
const std::string& lastNavigation();
void clearLastNavigation();

// Writes one of the two navigation lines to the system log (domain "Marrowfinch").
void logNavigationLine(const std::string& line);

}  // namespace mrf
