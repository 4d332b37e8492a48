// decide-policy and the other WebKit signals of one web view, on the display-free rules of
// app/NavigationPolicy. WebKitGTK names the main frame only at its provisional start, its
// redirects and its main-resource response; the main-frame rule is enforced there. In
// decide-policy the main frame is known only from WebKit's own state (a load asked for, a
// reload, a step through the history) or, for a followed link, from the top document.
#include "app/gui/WebViewDelegate.h"

#include "app/gui/Alert.h"
#include "app/gui/ScriptBridge.h"

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaDownloadPolicy.h"
#include "mrf/BuildConfig.h"
#include "web/SiteNavigation.h"

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>

namespace mrf {
namespace {

constexpr const char* stateKey = "mrf-web-view-delegate";

std::string& lastNavigationText() {
  static std::string text;
  return text;
}

std::optional<Url> parseUri(const char* text) {
  if (!text || !*text) return std::nullopt;
  if (auto url = Url::parse(text)) return url;
  return Url::parseEncodingInvalid(text);
}

struct DelegateState {
  WebKitWebView* view = nullptr;
  WebViewRole role = WebViewRole::main;
  WebViewHooks hooks;
  std::uint64_t serial = 0;  // tells a later delegate of the same view from this one
  // Followed-link flags of the actions allowed last, by URL, until the main frame starts one.
  std::map<std::string, bool> linkActions;
  bool committed = false;
  bool blocked = false;  // the current main-frame navigation was stopped by the main-frame rule
  bool failed = false;   // the current main-frame load failed: its end is no finish

  bool takeLinkFlag(const std::string& uri) {
    auto it = linkActions.find(uri);
    bool link = it != linkActions.end() && it->second;
    linkActions.clear();
    return link;
  }
  void remember(const Url& url, bool link) {
    if (linkActions.size() > 64) linkActions.clear();
    linkActions[url.toString()] = link;
  }
};

DelegateState* stateOf(WebKitWebView* view) {
  return static_cast<DelegateState*>(g_object_get_data(G_OBJECT(view), stateKey));
}

Gtk::Window* windowOf(WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  if (!root || !GTK_IS_WINDOW(root)) return nullptr;
  return Glib::wrap(GTK_WINDOW(root));
}

// A modal plain-text alert on the view's window; `done` gets whether the first button closed it.
void showAlert(WebKitWebView* view, const std::string& message, const std::string& detail,
               const std::vector<std::string>& buttons, std::function<void(bool)> done) {
  makeAlert(windowOf(view), Gtk::MessageType::OTHER, message, detail, buttons, 0,
            [done = std::move(done)](int button) {
              if (done) done(button == 0);
            })
      ->present();
}

void pauseMedia(WebKitWebView* view) {
  static const char* script = "document.querySelectorAll('video,audio').forEach(m=>{try{m.pause()}catch(e){}});";
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void block(DelegateState& state, const Url& url, bool link) {
  if (!state.blocked) logNavigationLine(blockedNavigationLine(url));
  state.blocked = true;
  webkit_web_view_stop_loading(state.view);
  if (link && state.hooks.route) state.hooks.route(url);
}

MediaNavigationAction mediaAction(WebKitWebView* view, const std::optional<Url>& url, bool link) {
  // WebKitGTK names no source frame: the source is taken as the main frame with the page's origin.
  MediaNavigationAction action;
  action.sourceIsMainFrame = true;
  if (auto page = parseUri(webkit_web_view_get_uri(view))) {
    action.sourceOriginProtocol = page->scheme();
    action.sourceOriginHost = page->host();
  }
  action.url = url;
  action.isLinkActivation = link;
  return action;
}

// Whether WebKit's own state says the action is the main frame's: a load the
// application asked for or a reload (the view's URI names it already), or a
// step through the session history (the current entry is it already). For the
// URLs whose verdicts differ by frame no sub-frame can match: the main view
// shows only the local home page and https pages.
bool namesMainFrame(WebKitWebView* view, WebKitNavigationAction* action, const char* uri) {
  if (!uri) return false;
  if (g_strcmp0(webkit_web_view_get_uri(view), uri) == 0) return true;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return false;
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  return item && g_strcmp0(webkit_back_forward_list_item_get_uri(item), uri) == 0;
}

// After a followed link of unknown frame was cancelled: asks the top document,
// in the application's world, whether it followed that link itself, and only
// then carries out the main-frame verdict. A sub-frame's link never gets it.
void askTopDocument(DelegateState& state, const Url& url, NavigationDecision outcome) {
  struct Pending {
    GWeakRef view;
    std::uint64_t serial;
    Url url;
    NavigationDecision outcome;
  };
  auto* pending = new Pending{{}, state.serial, url, std::move(outcome)};
  g_weak_ref_init(&pending->view, state.view);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "url", "s", url.toString().c_str());
  static const char* body =
      "const b = window.__mrfMacBrowsing; return b !== undefined && b.followedLink(url) === true;";
  webkit_web_view_call_async_javascript_function(
      state.view, body, -1, g_variant_dict_end(&arguments), ScriptBridge::focusWorld, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool followed = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&p->view));
        g_weak_ref_clear(&p->view);
        if (!view) return;
        DelegateState* current = stateOf(view);
        g_object_unref(view);
        if (!followed || !current || current->serial != p->serial) return;
        if (p->outcome.then == NavigationVerdict::upgrade) {
          current->remember(*p->outcome.target, true);
          if (current->hooks.main) current->hooks.main->load(*p->outcome.target);
          return;
        }
        logNavigationLine(p->outcome.logLine);
        if (p->outcome.route && current->hooks.route) current->hooks.route(p->url);
      },
      pending);
}

void decideAction(DelegateState& state, WebKitPolicyDecision* decision, WebKitNavigationAction* action, bool newWindow) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::optional<Url> url = parseUri(request ? webkit_uri_request_get_uri(request) : nullptr);
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;

  if (newWindow) {
    // No second web view is ever made: the request goes where it belongs.
    webkit_policy_decision_ignore(decision);
    if (url && state.hooks.route) state.hooks.route(*url);
    return;
  }

  NavigationRequest input;
  input.role = state.role;
  input.url = url;
  // The local pages forbid frames; in the main view WebKit's own state may name the main frame.
  input.mainFrameKnown = state.role != WebViewRole::main ||
                         namesMainFrame(state.view, action, request ? webkit_uri_request_get_uri(request) : nullptr);
  input.linkActivated = link;
  MainViewEvents* main = state.role == WebViewRole::main ? state.hooks.main : nullptr;
  if (main) {
    input.mediaDownload = MediaDownloadPolicy::isMediaDownload(mediaAction(state.view, url, link));
    input.mediaAllowed = url && MediaDownloadPolicy::allows(*url);
    input.downloadBusy = main->mediaDownloadBusy();
    input.prefersLocalHome = main->prefersLocalHome();
  }
  NavigationDecision outcome = mrf::decideAction(input);
  if (outcome.lastNavigation) lastNavigationText() = *outcome.lastNavigation;

  switch (outcome.verdict) {
    case NavigationVerdict::cancel:
      webkit_policy_decision_ignore(decision);
      return;
    case NavigationVerdict::download:
      webkit_policy_decision_download(decision);
      return;
    case NavigationVerdict::refuseDownload:
      if (main) main->showMediaDownloadError(MediaDownloadError::unsupported);
      webkit_policy_decision_ignore(decision);
      return;
    case NavigationVerdict::allowFrame:
    case NavigationVerdict::settingsPage:
    case NavigationVerdict::privacyPage:
      state.remember(*url, link);
      webkit_policy_decision_use(decision);
      return;
    case NavigationVerdict::localHome:
    case NavigationVerdict::servicePage:
      if (main) {
        try {
          main->installUserScripts();
        } catch (...) {
          webkit_policy_decision_ignore(decision);
          if (outcome.verdict == NavigationVerdict::localHome) {
            main->navigationFailed(PortableError{"NSCocoaErrorDomain", cocoaerror::fileReadUnknown, "首页显示设置读取失败，请重试。"},
                                   std::nullopt);
          } else {
            main->showNotice("首页显示设置读取失败，请重试。");
          }
          return;
        }
      }
      state.remember(*url, outcome.verdict == NavigationVerdict::servicePage && link);
      webkit_policy_decision_use(decision);
      return;
    case NavigationVerdict::leaveLocalHome:
      webkit_policy_decision_ignore(decision);
      if (main) main->openHome(true);
      return;
    case NavigationVerdict::upgrade:
      webkit_policy_decision_ignore(decision);
      state.remember(*outcome.target, link);
      if (main) main->load(*outcome.target);
      return;
    case NavigationVerdict::blocked:
      logNavigationLine(outcome.logLine);
      webkit_policy_decision_ignore(decision);
      if (outcome.route && state.hooks.route) state.hooks.route(*url);
      return;
    case NavigationVerdict::topLink:
      webkit_policy_decision_ignore(decision);
      askTopDocument(state, *url, std::move(outcome));
      return;
  }
}

MediaResponse mediaResponse(WebKitURIResponse* response) {
  MediaResponse out;
  out.url = parseUri(webkit_uri_response_get_uri(response));
  if (const char* mime = webkit_uri_response_get_mime_type(response)) out.mimeType = mime;
  const guint status = webkit_uri_response_get_status_code(response);
  if (out.url && (out.url->scheme() == "http" || out.url->scheme() == "https") && status > 0)
    out.statusCode = static_cast<int>(status);
  out.expectedContentLength = static_cast<std::int64_t>(webkit_uri_response_get_content_length(response));
  if (out.expectedContentLength == 0) out.expectedContentLength = -1;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  return out;
}

void decideResponse(DelegateState& state, WebKitPolicyDecision* decision, WebKitResponsePolicyDecision* responseDecision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(responseDecision)) {
    webkit_policy_decision_use(decision);
    return;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
  MediaResponse media = mediaResponse(response);
  MainViewEvents* main = state.role == WebViewRole::main ? state.hooks.main : nullptr;
  if (main && !webkit_response_policy_decision_is_mime_type_supported(responseDecision) && media.url &&
      MediaDownloadPolicy::allows(*media.url)) {
    try {
      MediaDownloadPolicy::fileExtension(media, std::nullopt);
    } catch (const MediaDownloadError& error) {
      main->showMediaDownloadError(error.kind());
      webkit_policy_decision_ignore(decision);
      return;
    }
    webkit_policy_decision_download(decision);
    return;
  }
  const bool link = media.url && state.takeLinkFlag(media.url->toString());
  if (media.url && !mainFrameAllowed(state.role, *media.url)) {
    if (!state.blocked) logNavigationLine(blockedNavigationLine(*media.url));
    state.blocked = true;
    webkit_policy_decision_ignore(decision);
    if (link && state.hooks.route) state.hooks.route(*media.url);
    return;
  }
  // The main frame really loads this URL: only now does the workspace hear of it.
  if (main && media.url) main->navigationRequested(*media.url, link);
  if (main && media.statusCode) main->httpStatus(*media.statusCode);
  webkit_policy_decision_use(decision);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& state = *static_cast<DelegateState*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      decideAction(state, decision,
                   webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                   type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      decideResponse(state, decision, WEBKIT_RESPONSE_POLICY_DECISION(decision));
      return TRUE;
  }
  return FALSE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<DelegateState*>(data);
  MainViewEvents* main = state.role == WebViewRole::main ? state.hooks.main : nullptr;
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED: {
      if (event == WEBKIT_LOAD_STARTED) {
        state.committed = false;
        state.blocked = false;
        state.failed = false;
      }
      // The view's URI is the provisional one only for some loads (a page's own
      // navigation shows the old URI here); one that is shown already passes.
      std::optional<Url> url = parseUri(uri);
      if (url && !mainFrameAllowed(state.role, *url)) {
        const std::string text = url->toString();
        block(state, *url, state.takeLinkFlag(text));
        return;
      }
      if (main && event == WEBKIT_LOAD_STARTED) {
        pauseMedia(view);
        main->navigationStarted(url);
      }
      return;
    }
    case WEBKIT_LOAD_COMMITTED: {
      state.committed = true;
      if (state.blocked) return;
      // A load without a response (about:) is first seen with its URL here.
      std::optional<Url> url = parseUri(uri);
      if (url && !mainFrameAllowed(state.role, *url)) {
        block(state, *url, false);
        if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
        return;
      }
      if (main) main->navigationCommitted();
      return;
    }
    case WEBKIT_LOAD_FINISHED:
      // WebKit ends a failed or cancelled load too; the failure was told already.
      if (state.blocked || state.failed) return;
      if (main) main->navigationFinished();
      if (state.hooks.finished) state.hooks.finished();
      return;
  }
}

gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  webViewLoadFailed(view, classifyGError(error), uri ? uri : "");
  return TRUE;  // no English error page: the alert tells of it
}

void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& state = *static_cast<DelegateState*>(data);
  if (state.role == WebViewRole::main) {
    if (state.hooks.main) state.hooks.main->processTerminated();
  } else if (state.hooks.processEnded) {
    state.hooks.processEnded();
  }
}

void onClose(WebKitWebView*, gpointer data) {
  auto& state = *static_cast<DelegateState*>(data);
  if (state.role == WebViewRole::settings && state.hooks.closed) state.hooks.closed();
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& state = *static_cast<DelegateState*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (auto url = parseUri(request ? webkit_uri_request_get_uri(request) : nullptr); url && state.hooks.route)
    state.hooks.route(*url);
  return nullptr;
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto& state = *static_cast<DelegateState*>(data);
  const std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      if (state.role == WebViewRole::main && state.hooks.main) {
        state.hooks.main->showNotice(message);
        return TRUE;
      }
      webkit_script_dialog_ref(dialog);
      showAlert(view, "Marrowfinch", message, {"好"}, [dialog](bool) {
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
      });
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_ref(dialog);
      showAlert(view, "确认操作", message, {"确认", "取消"}, [dialog](bool first) {
        webkit_script_dialog_confirm_set_confirmed(dialog, first);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
      });
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // No text is ever asked for: closed without one, the page gets null.
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
  }
  return FALSE;
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  static const WebKitContextMenuAction removed[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,   WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  for (GList* item = webkit_context_menu_get_items(menu); item;) {
    GList* next = item->next;
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    for (WebKitContextMenuAction gone : removed) {
      if (action == gone) {
        webkit_context_menu_remove(menu, entry);
        break;
      }
    }
    item = next;
  }
  return FALSE;
}

}  // namespace

void logNavigationLine(const std::string& line) {
  g_log_structured("Marrowfinch", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s", line.c_str());
}

const std::string& lastNavigation() { return lastNavigationText(); }
void clearLastNavigation() { lastNavigationText().clear(); }

void webViewLoadFailed(WebKitWebView* view, const PortableError& error, const std::string& failingUri) {
  DelegateState* state = stateOf(view);
  if (!state) return;
  state->failed = true;
  const bool provisional = !state->committed;
  if (provisional) logNavigationLine(navigationErrorLine(error.domain, error.code));
  if (state->role == WebViewRole::main) {
    if (state->hooks.main) state->hooks.main->navigationFailed(error, parseUri(failingUri.c_str()));
    return;
  }
  if (!provisional || SiteNavigation::isCancellation(error)) return;
  showAlert(view, "页面暂时无法打开",
            error.description + "\n" + error.domain + " · " + std::to_string(error.code) + "\n" + lastNavigationText(),
            {"好"}, nullptr);
}

void attachWebViewDelegate(WebKitWebView* view, WebViewRole role, WebViewHooks hooks) {
  static std::uint64_t serials = 0;
  auto* state = new DelegateState{view, role, std::move(hooks), ++serials};
  g_object_set_data_full(G_OBJECT(view), stateKey, state, [](gpointer data) { delete static_cast<DelegateState*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), state);
  // The main view's failures arrive through gui::WebView, which also reports its time-outs.
  if (role != WebViewRole::main) g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessTerminated), state);
  g_signal_connect(view, "close", G_CALLBACK(onClose), state);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), state);
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), state);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), state);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), state);
}

void detachWebViewDelegate(WebKitWebView* view) {
  gpointer state = g_object_get_data(G_OBJECT(view), stateKey);
  if (!state) return;
  g_signal_handlers_disconnect_by_data(view, state);
  g_object_set_data(G_OBJECT(view), stateKey, nullptr);
}

}  // namespace mrf
