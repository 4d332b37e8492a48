#pragma once
// Which page each web view may show, decided without a display: the action
// policy of every web view, the main-frame rule, and where a link that a view
// may not show is sent instead. WebKitGTK does not say which frame a
// navigation action targets, so the glue (app/gui/WebViewDelegate) applies
// `decideAction` in decide-policy with the main view's frame unknown unless
// WebKit's own state names the main frame, and `mainFrameAllowed` where WebKit
// does name it: its provisional start, its redirects and its main-resource
// response. A frame that is not known to be the main one gets the sub-frame
// rule, so a sub-frame's navigation never reaches the main view.
#include "platform/Url.h"

#include <optional>
#include <string>

namespace mrf {

// The kinds of web view, told apart by identity.
enum class WebViewRole { main, settings, privacy };

// The private-scheme pages, compared as exact scheme, host and path.
bool isSettingsPage(const Url& url);
bool isPrivacyPage(const Url& url);
// URL equality with "marrowfinch://app/home.html".
bool isLocalHomePage(const Url& url);

// What decide-policy knows of one navigation action.
struct NavigationRequest {
  WebViewRole role = WebViewRole::main;
  std::optional<Url> url;
  // True when the action certainly targets the main frame: always outside the
  // main view (the local pages forbid frames); in the main view for a load the
  // application asked for, a reload and a step through the history. False
  // when the frame is unknown.
  bool mainFrameKnown = false;
  bool linkActivated = false;
  // Main view only: the download policy says the action is a media download,
  // the URL is one it allows, and a download is running.
  bool mediaDownload = false;
  bool mediaAllowed = false;
  bool downloadBusy = false;
  // Main view only: WorkspaceController.prefersLocalHome.
  bool prefersLocalHome = false;
};

enum class NavigationVerdict {
  cancel,           // no URL, a busy download, or a URL no frame may load
  download,         // a page media download for the pipeline
  refuseDownload,   // show MediaDownloadError.unsupported, then cancel
  allowFrame,       // "https" or "about" that may still be a sub-frame's
  localHome,        // main view: re-install the scripts, then allow
  leaveLocalHome,   // main view: cancel, then WorkspaceController.openHome(true)
  servicePage,      // main view: re-install the scripts (notice on failure), then allow
  upgrade,          // main view: cancel, then load `target` (the https form)
  settingsPage,     // settings view: allow
  privacyPage,      // privacy view: allow
  blocked,          // log `logLine`, cancel, then route `url` when `route` is set
  topLink,          // main view, frame unknown, a followed link no sub-frame may load: cancel; `then`
                    // (upgrade or blocked) follows only when the top document says it followed that link
};

struct NavigationDecision {
  NavigationVerdict verdict = NavigationVerdict::cancel;
  std::optional<Url> target;             // upgrade: the URL to load instead
  std::optional<std::string> lastNavigation;  // set once the action reached that step
  std::string logLine;                   // blocked: the system-log line
  bool route = false;                    // blocked: the followed link goes to route()
  NavigationVerdict then = NavigationVerdict::cancel;  // topLink: the main-frame verdict
};

NavigationDecision decideAction(const NavigationRequest& request);

// scheme + "://" + host + path, absent parts empty; never query, fragment, port or user.
std::string navigationSummary(const Url& url);
// "Marrowfinch blocked navigation: <scheme>://<host><path>".
std::string blockedNavigationLine(const Url& url);
// "Marrowfinch navigation error: <domain> <code>".
std::string navigationErrorLine(const std::string& domain, long code);

// The main-frame rule: the main view shows the local home page and the
// service's https pages (an "http" service URL is upgraded first), the
// settings view only the settings page, the privacy view only the privacy page.
bool mainFrameAllowed(WebViewRole role, const Url& url);

// Where route() sends a URL that a view may not show.
struct RouteDecision {
  enum class Target {
    privacy,   // openPrivacy()
    mainView,  // bring the main window forward and load `url` (the https form) there
    external,  // the default browser or mail application opens `url` as given
    drop,      // nothing happens
  };
  Target target = Target::drop;
  std::optional<Url> url;
};
RouteDecision routeFor(const Url& url);

}  // namespace mrf
