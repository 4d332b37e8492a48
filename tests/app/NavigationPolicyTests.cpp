// The action policy and routing as tables: each row names the view, the URL and
// what WebKit says of the action.
#include "app/NavigationPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrf {
namespace {

using V = NavigationVerdict;

// One row of the table: the view, the URL, whether a link was followed, and the expected verdict.
// The defaults let short rows say that there is no target, no routing, an unknown main frame and a
// later verdict of cancel.
struct ActionCase {
  WebViewRole role;
  std::string url;
  bool link;
  V verdict;
  // Compared with the decision's target as a string, so the empty default asserts that the
  // decision carries no target at all.
  std::string target = {};  // upgrade target
  bool route = false;
  // Only main-view rows depend on this, because the loop marks the frame as known for the settings
  // and privacy views.
  bool known = false;       // main view: WebKit's state names the main frame
  // Rows with any other verdict keep cancel here, and the loop checks it on every row.
  V then = V::cancel;       // topLink: the main-frame verdict once the top document confirms
};

// Gives readable role names for traces and failure messages; the "?" after the switch covers a
// value outside the three enumerators.
const char* roleName(WebViewRole role) {
  switch (role) {
    case WebViewRole::main: return "main";
    case WebViewRole::settings: return "settings";
    case WebViewRole::privacy: return "privacy";
  }
  return "?";
}

TEST(NavigationPolicy, ActionsByViewAndURL) {
  // One-letter aliases keep each table row on a line or two.
  const auto M = WebViewRole::main, S = WebViewRole::settings, P = WebViewRole::privacy;
  const std::vector<ActionCase> cases = {
      // Main view, frame unknown: perhaps a sub-frame, which loads https and about only.
      {M, "https://www.xiaohongshu.com/explore", false, V::servicePage},
      {M, "https://edith.xiaohongshu.com/api", false, V::servicePage},
      {M, "https://user:pw@www.xiaohongshu.com/", true, V::allowFrame},
      {M, "https://example.org/", true, V::allowFrame},
      {M, "about:blank", false, V::allowFrame},
      // A followed link that only the main frame could take anywhere waits for the top document's word.
      {M, "http://www.xiaohongshu.com:80/explore/abc?x=1", true, V::topLink, "https://www.xiaohongshu.com/explore/abc?x=1",
       false, false, V::upgrade},
      {M, "http://www.xiaohongshu.com:8080/", true, V::topLink, "https://www.xiaohongshu.com:8080/", false, false,
       V::upgrade},
      {M, "marrowfinch://app/home.html?x=1", true, V::topLink, {}, true, false, V::blocked},
      {M, "marrowfinch://app/settings.html", true, V::topLink, {}, true, false, V::blocked},
      {M, "http://example.org/", true, V::topLink, {}, true, false, V::blocked},
      {M, "mailto:a@example.org", true, V::topLink, {}, true, false, V::blocked},
      // Anything else is cancelled: nothing logged, nothing routed.
      {M, "http://www.xiaohongshu.com/explore", false, V::cancel},
      {M, "data:text/html,hi", false, V::cancel},
      {M, "blob:https://www.xiaohongshu.com/x", false, V::cancel},
      {M, "marrowfinch://app/home.html", false, V::cancel},
      {M, "marrowfinch://app/home.html", true, V::cancel},
      // Main view, the main frame's.
      {M, "http://www.xiaohongshu.com:80/explore/abc?x=1", true, V::upgrade, "https://www.xiaohongshu.com/explore/abc?x=1",
       false, true},
      {M, "http://www.xiaohongshu.com/explore", false, V::upgrade, "https://www.xiaohongshu.com/explore", false, true},
      {M, "https://www.xiaohongshu.com/explore", false, V::servicePage, {}, false, true},
      {M, "https://example.org/", true, V::blocked, {}, true, true},
      {M, "about:blank", false, V::blocked, {}, false, true},
      {M, "marrowfinch://app/home.html?x=1", true, V::blocked, {}, true, true},
      {M, "data:text/html,hi", false, V::blocked, {}, false, true},
      {M, "mailto:a@example.org", false, V::blocked, {}, false, true},
      {S, "marrowfinch://app/settings.html", false, V::settingsPage},
      {S, "marrowfinch://app/settings.html?c=app#x", false, V::settingsPage},
      {S, "marrowfinch://app/privacy.html", true, V::blocked, {}, true},
      {S, "https://www.xiaohongshu.com/explore", true, V::blocked, {}, true},
      {S, "about:blank", false, V::blocked},
      {P, "marrowfinch://app/privacy.html", false, V::privacyPage},
      {P, "marrowfinch://app/settings.html", true, V::blocked, {}, true},
      {P, "MARROWFINCH://app/privacy.html", false, V::blocked},
  };
  // Each row builds a fresh request, so no field carries over from the row before.
  for (const auto& c : cases) {
    NavigationRequest request;
    request.role = c.role;
    request.url = Url::parse(c.url);
    // Stops at an unparsable URL, since every later check dereferences it.
    ASSERT_TRUE(request.url) << c.url;
    // Settings and privacy rows always count as main frame, so `known` only varies the main-view
    // rows.
    request.mainFrameKnown = c.role != WebViewRole::main || c.known;
    request.linkActivated = c.link;
    // The home-page preference is fixed on here; its effect is tested on its own further down.
    request.prefersLocalHome = true;
    NavigationDecision d = decideAction(request);
    SCOPED_TRACE(std::string(roleName(c.role)) + (c.known ? " main frame " : " ") + c.url);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.target ? d.target->toString() : "", c.target);
    EXPECT_EQ(d.route, c.route);
    // Checked on every row, not only topLink rows, so a stray later verdict on any other row
    // fails.
    EXPECT_EQ(d.then, c.then);
    // Every action, cancelled ones included, must record the URL's summary as the last navigation;
    // an absent value compares as "?" and fails.
    EXPECT_EQ(d.lastNavigation.value_or("?"), navigationSummary(*request.url));
    if (d.verdict == V::blocked || d.then == V::blocked) {
      EXPECT_EQ(d.logLine, blockedNavigationLine(*request.url));
    }
  }
}

// The request keeps its default role, with only the URL and the flags set, until the settings case
// at the end.
TEST(NavigationPolicy, LocalHomeFollowsTheWorkspacePreference) {
  NavigationRequest request;
  request.url = Url::parse("marrowfinch://app/home.html");
  request.mainFrameKnown = true;
  request.prefersLocalHome = true;
  // With the main frame known, the preference alone picks between staying on the local home page
  // and leaving it.
  EXPECT_EQ(decideAction(request).verdict, V::localHome);
  request.prefersLocalHome = false;
  EXPECT_EQ(decideAction(request).verdict, V::leaveLocalHome);
  // In a frame that may be a sub-frame the home page is refused, whatever the preference.
  request.mainFrameKnown = false;
  // Cancelled with the preference off, and with it on in the next check.
  EXPECT_EQ(decideAction(request).verdict, V::cancel);
  request.prefersLocalHome = true;
  EXPECT_EQ(decideAction(request).verdict, V::cancel);
  request.role = WebViewRole::settings;
  request.mainFrameKnown = true;
  // The settings view blocks the home page instead of cancelling it.
  EXPECT_EQ(decideAction(request).verdict, V::blocked);
}

// A busy download cancels whether or not media is allowed; otherwise the allowance picks download
// or refusal. No case records a last navigation.
TEST(NavigationPolicy, PageDownloadsComeFirstAndKeepNoLastNavigation) {
  struct Case {
    bool allowed, busy;
    V verdict;
  };
  for (const Case& c : std::vector<Case>{{true, false, V::download}, {false, false, V::refuseDownload},
                                         {true, true, V::cancel}, {false, true, V::cancel}}) {
    NavigationRequest request;
    request.url = Url::parse("https://sns-video.xhscdn.com/a.mp4");
    request.mediaDownload = true;
    request.mediaAllowed = c.allowed;
    request.downloadBusy = c.busy;
    NavigationDecision d = decideAction(request);
    // std::to_string of a bool gives "1" or "0", so "10" means allowed and not busy.
    SCOPED_TRACE(std::to_string(c.allowed) + std::to_string(c.busy));
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_FALSE(d.lastNavigation);
  }
  // Outside the main view a media download is no download.
  NavigationRequest settings;
  settings.role = WebViewRole::settings;
  settings.mainFrameKnown = true;
  settings.url = Url::parse("https://sns-video.xhscdn.com/a.mp4");
  settings.mediaDownload = true;
  settings.mediaAllowed = true;
  // The same media request in the settings view is judged as an ordinary navigation and blocked.
  EXPECT_EQ(decideAction(settings).verdict, V::blocked);
}

TEST(NavigationPolicy, NoURLCancels) {
  // A default request has no URL, which cancels it and leaves no last navigation.
  EXPECT_EQ(decideAction(NavigationRequest{}).verdict, V::cancel);
  EXPECT_FALSE(decideAction(NavigationRequest{}).lastNavigation);
}

TEST(NavigationPolicy, LogLinesAndSummary) {
  struct Case {
    std::string url, summary;
  };
  for (const Case& c : std::vector<Case>{
           {"about:blank", "about://blank"},
           {"https://u:p@example.org:8443/a%20b?q=1#f", "https://example.org/a b"},
           {"mailto:someone@example.org", "mailto://someone@example.org"},
       }) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(navigationSummary(*url), c.summary) << c.url;
  }
  EXPECT_EQ(blockedNavigationLine(*Url::parse("about:blank")), "Marrowfinch blocked navigation: about://blank");
  // The error line joins the domain and the code with a space, and the code keeps its sign.
  EXPECT_EQ(navigationErrorLine("NSURLErrorDomain", -1001), "Marrowfinch navigation error: NSURLErrorDomain -1001");
}

// A view's main frame takes only its own page over https or marrowfinch:, with no fragment; plain
// http to the service is refused here.
TEST(NavigationPolicy, MainFrameRule) {
  struct Case {
    WebViewRole role;
    std::string url;
    bool allowed;
  };
  const auto M = WebViewRole::main, S = WebViewRole::settings, P = WebViewRole::privacy;
  for (const Case& c : std::vector<Case>{
           {M, "marrowfinch://app/home.html", true},
           {M, "marrowfinch://app/home.html#top", false},
           {M, "https://www.xiaohongshu.com/explore", true},
           {M, "http://www.xiaohongshu.com/explore", false},
           {M, "https://example.org/", false},
           {M, "about:blank", false},
           {S, "marrowfinch://app/settings.html", true},
           {S, "marrowfinch://app/privacy.html", false},
           {P, "marrowfinch://app/privacy.html", true},
           {P, "https://www.xiaohongshu.com/", false},
       }) {
    // The parse result is dereferenced unchecked, so every URL in this table must parse.
    EXPECT_EQ(mainFrameAllowed(c.role, *Url::parse(c.url)), c.allowed) << roleName(c.role) << " " << c.url;
  }
}

// The privacy page routes to its own view, while settings and home are dropped. Service URLs open
// in the main view, with http upgraded to https. Other https and mailto URLs go outside the app;
// plain http to other hosts, tel and about are dropped.
TEST(NavigationPolicy, Routing) {
  using T = RouteDecision::Target;
  struct Case {
    std::string url;
    T target;
    std::string opened;
  };
  for (const Case& c : std::vector<Case>{
           {"marrowfinch://app/privacy.html", T::privacy, ""},
           {"marrowfinch://app/settings.html", T::drop, ""},
           {"marrowfinch://app/home.html", T::drop, ""},
           {"http://www.xiaohongshu.com/explore/1", T::mainView, "https://www.xiaohongshu.com/explore/1"},
           {"https://xiaohongshu.com/", T::mainView, "https://xiaohongshu.com/"},
           {"https://example.org/a?b", T::external, "https://example.org/a?b"},
           {"mailto:a@example.org", T::external, "mailto:a@example.org"},
           {"http://example.org/", T::drop, ""},
           {"tel:+861234", T::drop, ""},
           {"about:blank", T::drop, ""},
       }) {
    RouteDecision d = routeFor(*Url::parse(c.url));
    EXPECT_EQ(d.target, c.target) << c.url;
    // An absent URL compares as "", so drop and privacy rows assert that nothing is opened.
    EXPECT_EQ(d.url ? d.url->toString() : "", c.opened) << c.url;
  }
}

}  // namespace
}  // namespace mrf
