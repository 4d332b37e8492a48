/*
 * Implements the navigation rules as pure functions over URLs and request flags: page checks, log
 * text, the main-frame rule, decideAction and routeFor. decideAction answers media downloads
 * first. It then handles the unknown-frame case, which may run itself again as if the frame were
 * the main one. Each role's own pages come next, and the rest is blocked.
 */
#include "app/NavigationPolicy.h"

#include "web/SiteNavigation.h"
#include "web/WorkspacePage.h"

namespace mrf {
namespace {

// Exact match on scheme, host and path; query and fragment are not compared.
bool isAppPage(const Url& url, const char* path) {
  return url.scheme() == "marrowfinch" && url.host() == "app" && url.path() == path;
}

// Schemes a sub-frame may load.
bool frameScheme(const Url& url) { return url.scheme() == "https" || url.scheme() == "about"; }

// Keeps fields already set, such as lastNavigation, and routes only a followed link.
NavigationDecision blocked(const NavigationRequest& request, NavigationDecision decision) {
  decision.verdict = NavigationVerdict::blocked;
  decision.logLine = blockedNavigationLine(*request.url);
  decision.route = request.linkActivated;
  return decision;
}

}  // namespace

bool isSettingsPage(const Url& url) { return isAppPage(url, "/settings.html"); }
bool isPrivacyPage(const Url& url) { return isAppPage(url, "/privacy.html"); }
bool isLocalHomePage(const Url& url) { return url == WorkspacePage::localHome(); }

std::string navigationSummary(const Url& url) { return url.scheme() + "://" + url.host() + url.path(); }

std::string blockedNavigationLine(const Url& url) {
  return "Marrowfinch blocked navigation: " + navigationSummary(url);
}

std::string navigationErrorLine(const std::string& domain, long code) {
  return "Marrowfinch navigation error: " + domain + " " + std::to_string(code);
}

bool mainFrameAllowed(WebViewRole role, const Url& url) {
  switch (role) {
    case WebViewRole::main: {
      if (isLocalHomePage(url)) return true;
      // A service URL passes only when it is already in its secure form; a URL that secureURL
      // rewrites fails here.
      auto secure = SiteNavigation::secureURL(url);
      return secure && *secure == url;
    }
    case WebViewRole::settings:
      return isSettingsPage(url);
    case WebViewRole::privacy:
      return isPrivacyPage(url);
  }
  return false;
}

NavigationDecision decideAction(const NavigationRequest& request) {
  NavigationDecision decision;
  // No URL: the default cancel verdict, with nothing logged.
  if (!request.url) return decision;
  const Url& url = *request.url;
  const bool mainView = request.role == WebViewRole::main;

  // A busy download leaves the verdict at cancel and shows no refusal; e.g. mediaAllowed true with
  // downloadBusy true gives cancel.
  if (mainView && request.mediaDownload) {
    if (request.mediaAllowed && !request.downloadBusy) {
      decision.verdict = NavigationVerdict::download;
    } else if (!request.downloadBusy) {
      decision.verdict = NavigationVerdict::refuseDownload;
    }
    return decision;
  }

  // Set only from here on, so media decisions and URL-less ones carry no lastNavigation.
  decision.lastNavigation = navigationSummary(url);

  if (!request.mainFrameKnown) {
    // Perhaps a sub-frame: it loads https and about only, and nothing else of
    // it is logged or routed. The main-frame rule follows once WebKit names
    // the frame; a service page is prepared for in case it is the main one.
    if (frameScheme(url)) {
      // Views other than the main one never get servicePage here, only allowFrame.
      const auto secure = mainView ? SiteNavigation::secureURL(url) : std::nullopt;
      decision.verdict = secure && *secure == url ? NavigationVerdict::servicePage : NavigationVerdict::allowFrame;
      return decision;
    }
    if (mainView && request.linkActivated) {
      // Decides again with the frame taken as main; only an upgrade or a block becomes topLink,
      // with that verdict kept in then.
      NavigationRequest main = request;
      main.mainFrameKnown = true;
      NavigationDecision ifMain = decideAction(main);
      if (ifMain.verdict == NavigationVerdict::upgrade || ifMain.verdict == NavigationVerdict::blocked) {
        ifMain.then = ifMain.verdict;
        ifMain.verdict = NavigationVerdict::topLink;
        return ifMain;
      }
    }
    // Anything else with the frame unknown is cancelled without logging or routing.
    return decision;
  }

  if (mainView) {
    if (isLocalHomePage(url)) {
      decision.verdict = request.prefersLocalHome ? NavigationVerdict::localHome : NavigationVerdict::leaveLocalHome;
      return decision;
    }
    if (auto secure = SiteNavigation::secureURL(url)) {
      decision.verdict = *secure == url ? NavigationVerdict::servicePage : NavigationVerdict::upgrade;
      // target is set only for an upgrade, where the secure form differs from the requested URL.
      if (*secure != url) decision.target = *secure;
      return decision;
    }
  } else if (request.role == WebViewRole::settings && isSettingsPage(url)) {
    decision.verdict = NavigationVerdict::settingsPage;
    return decision;
  } else if (request.role == WebViewRole::privacy && isPrivacyPage(url)) {
    decision.verdict = NavigationVerdict::privacyPage;
    return decision;
  }
  // Everything else, including a main-view URL that secureURL rejects, is blocked and logged.
  return blocked(request, decision);
}

RouteDecision routeFor(const Url& url) {
  RouteDecision decision;
  if (isPrivacyPage(url)) {
    decision.target = RouteDecision::Target::privacy;
  } else if (auto secure = SiteNavigation::secureURL(url)) {
    decision.target = RouteDecision::Target::mainView;
    decision.url = *secure;
  } else if (url.scheme() == "https" || url.scheme() == "mailto") {
    decision.target = RouteDecision::Target::external;
    decision.url = url;
  }
  // Any other URL keeps the drop target.
  return decision;
}

}  // namespace mrf
