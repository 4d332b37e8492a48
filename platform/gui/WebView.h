#pragma once
// RAII owner of one WebKitWebView: history and loading state, loads with a
// time-out (WebKit has none per request), and script evaluation in a named
// content world with completions that map errors onto PortableError.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Json.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GError GError;

namespace Gtk {
class Widget;
}

namespace mrf::gui {

struct JavascriptResult {
  Json value;  // null for undefined, for values JSON cannot hold, and on error
  std::optional<PortableError> error;
};

class WebView {
 public:
  using Completion = std::function<void(const JavascriptResult&)>;
  using LoadFailed = std::function<void(const PortableError& error, const std::string& uri)>;

  // Takes a reference to `view` (sinking a floating one); `clock` runs the
  // load time-outs and must outlive this object.
  explicit WebView(WebKitWebView* view, Clock& clock = Clock::system());
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* get() const { return view_; }
  Gtk::Widget& widget();

  std::optional<std::string> uri() const;
  bool canGoBack() const;
  bool canGoForward() const;
  bool isLoading() const;
  void goBack();
  void goForward();
  void reload();
  void stopLoading();

  // Loads `uri`; when no response has arrived `timeoutSeconds` later, stops
  // the load and reports NSURLErrorDomain -1001 through the load-failed handler
  // in place of WebKit's cancellation.
  void load(const std::string& uri, double timeoutSeconds);

  // Main frame, content world `world` (empty: the page's own world).
  void evaluate(const std::string& script, const std::string& world, Completion done);
  void callAsyncFunction(const std::string& body, const Json& arguments, const std::string& world,
                         Completion done);

  // Called for every failed main-frame load (WebKit's "load-failed", a refused
  // server certificate and our time-outs) with the URI that failed. WebKit's
  // own error page is never shown: the owner tells of failures itself.
  void setLoadFailedHandler(LoadFailed handler) { loadFailed_ = std::move(handler); }

  // The same for a view that no WebView owns; `cancellable` may be null.
  static void evaluate(WebKitWebView* view, const std::string& script, const std::string& world,
                       GCancellable* cancellable, Completion done);

  // Converts a Json object into the a{sv} variant WebKit passes as arguments.
  static GVariant* argumentsVariant(const Json& arguments);

 private:
  static void onLoadChanged(WebKitWebView* view, int event, void* self);
  static int onLoadFailed(WebKitWebView* view, int event, const char* uri, GError* error, void* self);
  static int onTlsFailed(WebKitWebView* view, const char* uri, void* certificate, unsigned flags, void* self);
  void report(const PortableError& error, const std::string& uri);
  void cancelTimeout();
  void timedOut();

  WebKitWebView* view_ = nullptr;
  Clock& clock_;
  GCancellable* cancellable_ = nullptr;
  std::shared_ptr<Timer> timeout_;
  std::string timeoutUri_;
  bool swallowCancellation_ = false;
  unsigned long loads_ = 0;  // loads started through load()
  LoadFailed loadFailed_;
  unsigned long changedHandler_ = 0;
  unsigned long failedHandler_ = 0;
  unsigned long tlsHandler_ = 0;
};

}  // namespace mrf::gui
