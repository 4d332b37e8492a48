#include "app/NavigationPolicy.h"

#include "web/SiteNavigation.h"
#include "web/WorkspacePage.h"

namespace mrf {
namespace {

bool isAppPage(const Url& url, const char* path) {
  return url.scheme() == "marrowfinch" && url.host() == "app" && url.path() == path;
}

// Schemes a sub-frame may load.
bool frameScheme(const Url& url) { return url.scheme() == "https" || url.scheme() == "about"; }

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
  if (!request.url) return decision;
  const Url& url = *request.url;
  const bool mainView = request.role == WebViewRole::main;

  if (mainView && request.mediaDownload) {
    if (request.mediaAllowed && !request.downloadBusy) {
      decision.verdict = NavigationVerdict::download;
    } else if (!request.downloadBusy) {
      decision.verdict = NavigationVerdict::refuseDownload;
    }
    return decision;
  }

  decision.lastNavigation = navigationSummary(url);

  if (mainView) {
    if (isLocalHomePage(url)) {
      decision.verdict = request.prefersLocalHome ? NavigationVerdict::localHome : NavigationVerdict::leaveLocalHome;
      return decision;
    }
    if (auto secure = SiteNavigation::secureURL(url)) {
      if (*secure == url) {
        decision.verdict = NavigationVerdict::servicePage;
      } else if (!request.mainFrameKnown && !request.userNavigation) {
        decision.verdict = NavigationVerdict::cancel;
      } else {
        decision.verdict = NavigationVerdict::upgrade;
        decision.target = *secure;
      }
      return decision;
    }
  } else if (request.role == WebViewRole::settings && isSettingsPage(url)) {
    decision.verdict = NavigationVerdict::settingsPage;
    return decision;
  } else if (request.role == WebViewRole::privacy && isPrivacyPage(url)) {
    decision.verdict = NavigationVerdict::privacyPage;
    return decision;
  }

  // A frame that may be a sub-frame keeps the sub-frame rule; the main-frame
  // rule follows once WebKit names the frame.
  if (!request.mainFrameKnown && frameScheme(url)) {
    decision.verdict = NavigationVerdict::allowFrame;
    return decision;
  }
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
  return decision;
}

}  // namespace mrf
