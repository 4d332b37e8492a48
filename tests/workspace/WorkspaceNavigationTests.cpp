// Page tracking and navigation on the recording port: which reports count,
// what they set, the presentation that gates sends and refreshes, failures the
// page reports, the shared note after a login, and the navigation commands
// with the unsent-content guard.
#include <algorithm>

#include "platform/Text.h"
#include "tests/workspace/WorkspaceHarness.h"

namespace mrf::test {
namespace {

// Every test starts with the explore page shown, so reports have a current URL to match.
class NavigationTest : public WorkspaceHarness {
 protected:
  void SetUp() override {
    WorkspaceHarness::SetUp();
    show(webUrl("/explore"));
  }
  // Whether the report was taken: taken ones set the title.
  bool taken(const Json& payload) {
    // The sentinel tells whether the report changed the title, which only a taken report does.
    controller->pageTitle = "before";
    controller->report(payload);
    return controller->pageTitle != "before";
  }
  // A successful script result carrying the given value.
  static ScriptResult answer(Json value) { return ScriptResult{std::move(value), std::nullopt}; }
  // A failed script result with a null value, used to check that an evaluation error is handled
  // like no answer.
  static ScriptResult evaluationError() { return ScriptResult{nullptr, PortableError{"WebKitJavascriptError", 699, "x"}}; }
};

TEST_F(NavigationTest, OnlyReportsOfThePageShownCount) {
  const std::string shown = page->current->toString();
  std::string longUrl = shown + "?q=";
  // 16385 characters; the prefix below is 16384, so the pair brackets the longest URL a report may
  // carry: the longer one is refused even when it equals the shown page.
  longUrl.resize(16385, 'a');
  std::string longestUrl = longUrl.substr(0, 16384);
  struct Case {
    Json url;
    bool shownIsLong;
    bool taken;
  } cases[] = {
      {shown, false, true},
      {nullptr, false, false},
      {42, false, false},
      {Json::array({shown}), false, false},
      {"http://" + std::string(build::webHost) + "/explore", false, false},
      {"https://xiaohongshu.com/explore", false, false},
      {"https://" + std::string(build::webHost) + "/explore/" + kNoteId, false, false},  // the previous page
      {"not a url", false, false},
      {longUrl, true, false},
      {longestUrl, true, true},
  };
  for (const auto& c : cases) {
    // For the long cases the shown page is set to the same URL, so only the length decides.
    if (c.shownIsLong) page->current = Url::parse(c.url.get<std::string>());
    Json payload = {{"url", c.url}, {"title", "t"}};
    if (c.url.is_null()) payload.erase("url");
    // The dump is cut to 80 characters so the long cases keep failure output short.
    EXPECT_EQ(taken(payload), c.taken) << c.url.dump().substr(0, 80);
  }
  // Not an object at all.
  controller->report(Json::array({1, 2}));
  controller->report("page");
  // No URL shown at all.
  page->current.reset();
  EXPECT_FALSE(taken(Json{{"url", shown}, {"title", "t"}}));
}

TEST_F(NavigationTest, ReportValuesTakeTheirDefaultsWhenMistyped) {
  std::string longTitle;
  // 400 one-grapheme characters; the title is kept to its first 300 graphemes.
  for (int i = 0; i < 400; ++i) longTitle += "字";
  show(noteUrl());
  controller->report(reportOf({{"noteVisible", true},
                               {"title", longTitle},
                               {"mediaKind", "audio"},
                               {"hasDraft", 1},
                               {"loginRequired", "yes"},
                               {"authenticated", true},
                               {"inlineVideoDownload", true},
                               {"navigationSelected", 7},
                               {"extra", {{"deep", std::string(100000, 'x')}}}}));
  EXPECT_EQ(text::graphemeCount(controller->pageTitle), 300u);
  // "audio" is not taken as a media kind, so it stays empty; "video" is taken below.
  EXPECT_FALSE(controller->pageMediaKind);
  EXPECT_FALSE(controller->pageHasDraft);  // a number is not a Boolean
  // loginRequired as the text "yes" is not a Boolean, so the login counts as not shown.
  EXPECT_FALSE(controller->pageLoginVisible);
  EXPECT_TRUE(controller->authenticated);
  EXPECT_TRUE(controller->inlineVideoDownload);
  // A number is not taken as a selected navigation item.
  EXPECT_FALSE(controller->navigationSelected);
  EXPECT_EQ(controller->session.page, WorkspacePage::note);

  // Each report is read whole: authenticated, sent in the earlier report but absent here, falls
  // back to false. dark true reaches the shell once, and the text "true" is not passed on.
  controller->report(reportOf({{"mediaKind", "video"}, {"navigationSelected", "messages"}, {"dark", true}}));
  EXPECT_EQ(controller->pageMediaKind, std::optional<std::string>("video"));
  EXPECT_EQ(controller->navigationSelected, std::optional<std::string>("messages"));
  EXPECT_FALSE(controller->authenticated);  // absent is false
  EXPECT_EQ(shell.themes, std::vector<bool>{true});
  controller->report(reportOf({{"dark", "true"}}));
  EXPECT_EQ(shell.themes.size(), 1u);
}

TEST_F(NavigationTest, PresentationGatesTheSessionMessage) {
  controller->report(reportOf({{"title", "a"}, {"x", 1}, {"y", 2}}));
  // Three reports: the second repeats the first, the third changes only x and y, and neither sends
  // again, so x and y are not part of the presentation.
  EXPECT_EQ(sentWith("sessionActive"), 1u);
  controller->report(reportOf({{"title", "a"}, {"x", 1}, {"y", 2}}));
  controller->report(reportOf({{"title", "a"}, {"x", 50}, {"y", 900}}));
  EXPECT_EQ(sentWith("sessionActive"), 1u);
  controller->report(reportOf({{"title", "b"}}));
  EXPECT_EQ(sentWith("sessionActive"), 2u);
  // The web view's own history flags take part.
  page->back = true;
  controller->report(reportOf({{"title", "b"}}));
  EXPECT_EQ(sentWith("sessionActive"), 3u);
  // A new page: its first report always counts.
  controller->navigationStarted(page->current);
  controller->report(reportOf({{"title", "b"}}));
  EXPECT_EQ(sentWith("sessionActive"), 4u);
  // A presentation that cannot be written counts as changed.
  controller->report(reportOf({{"title", "b"}, {"bad", "\xff\xfe"}}));
  controller->report(reportOf({{"title", "b"}, {"bad", "\xff\xfe"}}));
  EXPECT_EQ(sentWith("sessionActive"), 6u);
  EXPECT_FALSE(controller->lastReportPresentation);
}

TEST_F(NavigationTest, FailuresThePageReports) {
  show(webUrl("/search_result?keyword=tea"));
  // A page failure sets the kind, the source line, the primary action's title and the attempt to
  // retry.
  controller->report(reportOf({{"businessFailure", "emptySearch"}}));
  EXPECT_EQ(controller->currentFailure, std::optional(WorkspaceFailure::emptySearch));
  EXPECT_EQ(controller->errorDetails.get_text(), "来源：小红书页面提示");
  EXPECT_EQ(controller->errorPrimary.title(), "编辑关键词");
  EXPECT_EQ(controller->lastAttempt, page->current);
  // A report without a failure clears one the page set.
  controller->report(reportOf());
  EXPECT_FALSE(controller->currentFailure);
  EXPECT_FALSE(controller->errorBar.get_visible());

  controller->report(reportOf({{"businessFailure", "blocked"}}));
  // A blocked report followed by one that also shows the login leaves no failure and no bar.
  controller->report(reportOf({{"businessFailure", "blocked"}, {"loginRequired", true}}));
  EXPECT_FALSE(controller->currentFailure);
  EXPECT_FALSE(controller->errorBar.get_visible());

  // A failure from a load error stays through reports without one.
  controller->failure(PortableError{errordomain::url, urlerror::notConnectedToInternet, "offline"});
  controller->report(reportOf());
  EXPECT_EQ(controller->currentFailure, std::optional(WorkspaceFailure::network));
  EXPECT_TRUE(controller->errorBar.get_visible());
  // A login failure goes once the page shows its own login.
  controller->navigationStarted(page->current);
  // A 401 sets a login failure, which the page's own login report then clears.
  controller->httpFailure(401);
  controller->report(reportOf({{"loginRequired", true}}));
  EXPECT_FALSE(controller->currentFailure);
  EXPECT_TRUE(controller->pageLoginVisible);
  // An unknown code is no failure.
  controller->report(reportOf({{"businessFailure", "teapot"}}));
  EXPECT_FALSE(controller->currentFailure);
}

TEST_F(NavigationTest, SharedNoteReopensAfterTheLoginItMet) {
  const Url note = noteUrl();
  controller->sharedReturn.begin(note, clock.now());
  show(webUrl("/login"));
  // While the login page is up, the shared note is not reopened.
  controller->report(reportOf({{"loginRequired", true}}));
  EXPECT_TRUE(page->loads.empty());
  show(webUrl("/explore"));
  controller->report(reportOf({{"authenticated", true}, {"loginRequired", false}}));
  // Once authenticated with no login shown, the note loads exactly once with a 60 timeout and the
  // pending target is cleared.
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0], note);
  EXPECT_EQ(page->timeouts[0], 60);
  EXPECT_FALSE(controller->sharedReturn.target);
}

TEST_F(NavigationTest, AccountPageOpensOnceHomeReportsIt) {
  controller->openAccountOnHome = true;
  // The list holds a number, so it counts as absent and the pending account opening stays.
  controller->report(reportOf({{"navigation", Json::array({"home", 3, "account"})}}));
  EXPECT_TRUE(controller->openAccountOnHome);  // a list with a non-text counts as absent
  controller->report(reportOf({{"navigation", Json::array({"home", "account"})}}));
  // The second valid report finds the flag already cleared, so exactly one navigate command is
  // sent.
  controller->report(reportOf({{"navigation", Json::array({"home", "account"})}, {"title", "x"}}));
  EXPECT_FALSE(controller->openAccountOnHome);
  const auto names = shell.commandNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "navigate"), 1);
}

TEST_F(NavigationTest, ResultsReportsRecordTheEntryAndSendThePendingRestoration) {
  visitResults("茶");
  // A results report records the history entry that holds the results.
  EXPECT_EQ(controller->resultItem, page->currentHistoryItem());
  controller->pendingSearchKeyword = "茶";
  controller->restoration = Json{{"name", "restoreScroll"}, {"url", page->current->toString()}, {"x", 0}, {"y", 30}};
  shell.sent.clear();
  // The pending keyword and the restoration are consumed, and the restoration goes out first once
  // the sent list is cleared.
  controller->report(reportOf({{"title", "r"}}));
  EXPECT_FALSE(controller->pendingSearchKeyword);
  EXPECT_FALSE(controller->restoration);
  ASSERT_FALSE(shell.sent.empty());
  EXPECT_EQ(shell.sent[0]["command"]["name"], "restoreScroll");
}

TEST_F(NavigationTest, BackClosesTheEditorThenTheNoteThenGoesBack) {
  controller->showSearchEditor();
  // With the search editor open, back only closes it: the history does not move.
  controller->back();
  EXPECT_FALSE(controller->searchPage.get_visible());
  EXPECT_EQ(page->backs, 0);

  // Elsewhere the history moves back and a pending shared open is cancelled.
  controller->openSharedText(shortLink("/pending"), nullptr);
  ASSERT_TRUE(controller->sharedTask);
  page->back = true;
  controller->back();
  EXPECT_FALSE(controller->sharedTask);
  EXPECT_EQ(page->backs, 1);

  // On a note the page decides.
  show(noteUrl());
  controller->navigationFinished();
  page->calls.clear();
  controller->back();
  ASSERT_EQ(page->calls.size(), 1u);
  // On a note, back first asks the page to close it; the answer decides what happens next.
  EXPECT_EQ(page->calls[0].body, "return window.__mrfMacBrowsing?.closeNote?.() ?? 'missing';");
  // "blocked" keeps the note, shows the guidance and leaves the history alone.
  page->calls[0].done(answer("blocked"));
  EXPECT_EQ(controller->errorGuidance.get_text(), "请先处理笔记中未提交的内容，再关闭。");
  EXPECT_EQ(page->backs, 1);
  controller->dismissFailure();

  // "missing" without results: back in the history, else home.
  controller->back();
  // "missing" with history available: one step back.
  page->calls.back().done(answer("missing"));
  EXPECT_EQ(page->backs, 2);
  page->back = false;
  // Focus disabled, so home is the feed rather than the local home page.
  store->set(Json{{"enabled", false}});
  controller->back();
  // An evaluation error falls through to the draft check, the same as "missing".
  page->calls.back().done(evaluationError());
  ASSERT_FALSE(page->calls.empty());
  EXPECT_EQ(page->calls.back().body, "return window.__mrfMacBrowsing?.noteHasDraft?.() ?? null;");
  // No draft: home is reached by a jump to its history entry, not a load.
  page->calls.back().done(answer(false));
  EXPECT_TRUE(page->loads.empty());  // home is in the history
  EXPECT_EQ(page->historyJumps, 1);
  EXPECT_EQ(page->current, std::optional<Url>(controller->home));
}

TEST_F(NavigationTest, ClosingANoteFromResultsReturnsThroughTheDraftCheck) {
  visitResults("茶");
  show(noteUrl());
  controller->navigationFinished();
  controller->back();
  // From a note opened on results, "missing" leads through the draft check and, with no draft, a
  // jump back to the results entry.
  page->calls.back().done(answer("missing"));
  ASSERT_EQ(page->calls.back().body, "return window.__mrfMacBrowsing?.noteHasDraft?.() ?? null;");
  page->calls.back().done(answer(false));
  EXPECT_EQ(page->historyJumps, 1);  // back to the results entry
}

TEST_F(NavigationTest, LeavingANoteRunsOneDraftCheckAtATime) {
  show(noteUrl());
  controller->navigationFinished();
  int left = 0;
  controller->leaveNoteIfSafe([&] { ++left; });
  // While a check is pending, a second request neither calls the page again nor runs its action.
  controller->leaveNoteIfSafe([&] { ++left; });
  ASSERT_EQ(page->calls.size(), 1u);
  // A null answer falls back to the last reported draft state, false here, so the action runs
  // once.
  page->calls[0].done(answer(nullptr));  // no answer: the last reported state (no draft)
  EXPECT_EQ(left, 1);

  controller->pageHasDraft = true;
  controller->leaveNoteIfSafe([&] { ++left; });
  // A non-Boolean answer with a reported draft keeps the note and shows the page notice.
  page->calls.back().done(answer("yes"));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(controller->errorTitle.get_text(), "页面提示");
  EXPECT_EQ(controller->errorGuidance.get_text(), "笔记里还有未提交的内容。处理后再返回结果或结束搜索。");

  // With a failure shown, the sentence goes into its guidance line.
  controller->pageHasDraft = false;
  // The failure is dismissed, yet the draft answer brings the bar back with that failure's title
  // and the draft sentence as guidance.
  controller->httpFailure(500);
  controller->dismissFailure();
  controller->leaveNoteIfSafe([&] { ++left; });
  page->calls.back().done(answer(true));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(controller->errorTitle.get_text(), "页面暂时未能打开");
  EXPECT_EQ(controller->errorGuidance.get_text(), "笔记里还有未提交的内容。处理后再返回结果或结束搜索。");
  EXPECT_TRUE(controller->errorBar.get_visible());

  // A page change voids the answer; a new navigation drops the pending check.
  controller->leaveNoteIfSafe([&] { ++left; });
  // Starting a navigation drops the pending check, so its late answer runs nothing.
  controller->navigationStarted(page->current);
  EXPECT_FALSE(controller->pendingNoteExit);
  page->calls.back().done(answer(false));
  EXPECT_EQ(left, 1);
}

TEST_F(NavigationTest, OpenHomeOnTheHomePageOnlyStopsOrClosesTheNote) {
  store->set(Json{{"enabled", false}});
  controller->navigationFinished();
  // Already on home while loading: openHome only stops the load.
  page->loading = true;
  controller->openHome(false);
  EXPECT_EQ(page->stops, 1);
  EXPECT_TRUE(page->loads.empty());

  // With a note visible on home, openHome asks the page to close it first.
  controller->report(reportOf({{"noteVisible", true}}));
  controller->openHome(false);
  ASSERT_EQ(page->calls.size(), 1u);
  page->calls[0].done(answer("blocked"));
  EXPECT_EQ(controller->errorGuidance.get_text(), "请先处理笔记中未提交的内容。");
  controller->openHome(false);
  // "missing" leads to a fresh load of home, remembered as the home navigation target.
  page->calls.back().done(answer("missing"));
  ASSERT_EQ(page->loads.size(), 1u);  // without history reuse
  EXPECT_EQ(page->loads[0], controller->home);
  EXPECT_EQ(controller->homeNavigationTarget, std::optional<Url>(controller->home));
  // The same home navigation under way: nothing.
  controller->openHome(false);
  EXPECT_EQ(page->loads.size(), 1u);
}

TEST_F(NavigationTest, HomeNavigationReusesTheNearestHistoryEntry) {
  store->set(Json{{"enabled", false}});
  const Url home = controller->home;
  page->history.clear();
  // The index wraps to its largest value, so the first show below becomes entry 0.
  page->historyIndex = static_cast<std::size_t>(-1);
  show(noteUrl());
  show(home);
  show(webUrl("/search_result?keyword=a"));
  show(home);
  show(webUrl("/search_result?keyword=b"));
  // History is note, home, results a, home, results b, with the current at 4; the nearest home
  // entry behind it is 3.
  controller->navigationFinished();
  controller->openHome(false);
  EXPECT_EQ(page->historyIndex, 3u);  // the nearest back entry
  EXPECT_TRUE(page->loads.empty());

  // Only ahead of the current entry: forward to the nearest.
  page->goTo(*page->history[0]);
  controller->navigationFinished();
  controller->navigateHome(home, true);
  EXPECT_EQ(page->historyIndex, 1u);
  // A failure shown: a fresh load.
  controller->navigationFinished();
  show(noteUrl());
  // With a failure shown, openHome loads home afresh rather than reusing history.
  controller->httpFailure(500);
  controller->openHome(false);
  ASSERT_EQ(page->loads.size(), 1u);
}

TEST_F(NavigationTest, LocalHomeIsPreferredOnlyWhileFocusIsOn) {
  EXPECT_TRUE(controller->prefersLocalHome());
  struct Case {
    Json settings;
    bool collapsed;
    bool prefers;
  } cases[] = {
      {Json::object(), true, true},
      {Json::object(), false, false},
      {Json{{"hideHomeFeed", false}}, true, false},
      {Json{{"pausedUntil", (1'800'000'000.0 + 60) * 1000}}, true, false},
      {Json{{"enabled", false}}, true, false},
  };
  for (const auto& c : cases) {
    // Each case starts from focus enabled, the feed hidden and no pause, then applies its own
    // settings; an expanded sidebar, a shown feed, a pausedUntil value or focus off each ends the
    // preference.
    store->set(Json{{"enabled", true}, {"hideHomeFeed", true}, {"pausedUntil", 0}});
    store->set(c.settings);
    controller->collapsed = c.collapsed;
    EXPECT_EQ(controller->prefersLocalHome(), c.prefers) << c.settings.dump() << " collapsed " << c.collapsed;
  }
  // A settings change that ends the preference leaves the local home page.
  controller->collapsed = true;
  store->set(Json{{"enabled", true}, {"pausedUntil", 0}});
  show(WorkspacePage::localHome());
  // Still preferred: no navigation.
  controller->preferencesChanged();
  EXPECT_EQ(page->historyJumps, 0);
  EXPECT_TRUE(page->loads.empty());
  store->set(Json{{"enabled", false}});
  // Focus off ends the preference, so the view leaves the local home page by a jump back to the
  // feed entry and records home as the target.
  controller->preferencesChanged();
  EXPECT_EQ(page->historyJumps, 1);  // back to the home feed entry
  EXPECT_EQ(page->current, std::optional<Url>(controller->home));
  EXPECT_EQ(controller->homeNavigationTarget, std::optional<Url>(controller->home));
}

TEST_F(NavigationTest, SimpleCommands) {
  controller->scrollToTop();
  EXPECT_EQ(shell.sent.back(), (Json{{"command", {{"name", "scrollToTop"}}}}));
  page->loading = true;
  // A refresh is ignored while the page is loading.
  controller->refreshRecommendations();
  EXPECT_EQ(page->reloads, 0);
  page->loading = false;
  controller->refreshRecommendations();
  EXPECT_EQ(page->reloads, 1);
  controller->showSearchEditor();
  page->forwardAvailable = true;
  // Forward is ignored while the search editor is open, and scrolling to top does not close it;
  // closeSearch does.
  controller->forward();
  controller->scrollToTop();
  EXPECT_EQ(page->forwards, 0);
  controller->closeSearch();
  controller->forward();
  EXPECT_EQ(page->forwards, 1);

  // A user's link cancels a shared open; a home target for another URL is dropped.
  controller->openSharedText(shortLink("/p"), nullptr);
  controller->homeNavigationTarget = controller->home;
  // A request with false keeps the shared open but drops a home target for another URL; with true
  // it cancels the shared open and records the attempt.
  controller->navigationRequested(noteUrl(), false);
  EXPECT_TRUE(controller->sharedTask);
  EXPECT_FALSE(controller->homeNavigationTarget);
  controller->navigationRequested(noteUrl(), true);
  EXPECT_FALSE(controller->sharedTask);
  EXPECT_EQ(controller->lastAttempt, std::optional<Url>(noteUrl()));
}

}  // namespace
}  // namespace mrf::test
