#pragma once
// The "marrowfinch" reply-style script-message handler of every web view of
// the application, and the push channel into the pages. The delegate owns one
// and tells it which views are the main and the settings web view.
#include "app/BridgeHost.h"
#include "platform/Json.h"

#include <cstdint>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWindow GtkWindow;

namespace mrf {

class ScriptBridge {
 public:
  static constexpr const char* handlerName = "marrowfinch";
  static constexpr const char* focusWorld = "marrowfinch.focus";

  explicit ScriptBridge(BridgeHost& host);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // Registers the handler on the view's content manager in the world
  // "marrowfinch.focus" and makes it `browserView`. Call before the first load.
  void attachMain(WebKitWebView* view);
  // Registers the handler in the page world and makes the view `settingsView`;
  // `window` is the settings window (the folder panel's parent).
  void attachSettings(WebKitWebView* view, GtkWindow* window);
  // Unregisters the handler from the view and forgets it (account switch,
  // settings window discarded). Answers still pending for it go out normally.
  void detach(WebKitWebView* view);

  WebKitWebView* mainView() const;
  WebKitWebView* settingsView() const;

  // --- Push channel ---
  // Adds "foreground", "sessionActive" (main view only), "windowPreferences"
  // and "dark", then runs window.__mrfMacReceive?.(<canonical JSON>); in the
  // page world when `local`, else in "marrowfinch.focus". A payload that
  // cannot be encoded is dropped.
  void send(const Json& payload, WebKitWebView* target, bool local);
  // To the main web view, then the settings web view (those that exist).
  void sendToPages(const Json& payload);
  // {"changes": records} to the pages, then the workspace's
  // preferencesChanged() when a key that concerns it changed.
  void applyStorageChanges(const Json& records);

  // --- Settings-page services ---
  // The seven-key window-preferences dictionary.
  Json windowPreferences() const;
  // The four-key installation-preferences dictionary.
  Json installationPreferences() const;
  // "foreground" for a view: the application is active, the view has a
  // window, that window is the active one and it is not minimised.
  static bool foreground(WebKitWebView* view);

  // Tests and the benchmark: messages handled so far.
  std::uint64_t handledMessages() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mrf
