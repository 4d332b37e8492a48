// Search editing and shared-link opening on the recording port: submitting,
// the strict keyword encoding, the submit button, input-method composition,
// shared opens with held short-link hops, home searches and their intents,
// paste and open, and the return to the results.
#include "kit/InputComposition.h"
#include "platform/Text.h"
#include "tests/workspace/WorkspaceHarness.h"
#include "web/SharedNoteLink.h"

namespace mrf::test {
namespace {

using Kind = WorkspaceController::SharedTextOutcome::Kind;
using TextCommand = WorkspaceController::TextCommand;

class SearchTest : public WorkspaceHarness {
 protected:
  // Shows the editor first, so `set_text` lands in the visible field and fires the changed
  // handlers.
  void type(const std::string& text) {
    controller->showSearchEditor();
    controller->searchField.set_text(text);  // as the user's edit (changed signal)
  }
  // The keyword the results page's URL carries back, as the session reads it.
  static std::string keywordOf(const Url& url) { return WorkspaceState::keywordOf(url); }
};

// Each case checks trimming and encoding. Spaces become %20 and `+`, `&`, `=`, `#` and `%` are
// escaped, so the keyword can never add query items. Whitespace-only text loads nothing.
TEST_F(SearchTest, SubmittedTextIsSearchedWithTheKeywordStrictlyEncoded) {
  struct Case {
    std::string typed;
    std::string encodedQuery;  // empty: nothing loads
    std::string keyword;
  } cases[] = {
      {"  tea  ", "keyword=tea&source=web_explore_feed", "tea"},
      {"C++ & go", "keyword=C%2B%2B%20%26%20go&source=web_explore_feed", "C++ & go"},
      {"a=b#c&source=x", "keyword=a%3Db%23c%26source%3Dx&source=web_explore_feed", "a=b#c&source=x"},
      {"咖啡 100%", "keyword=%E5%92%96%E5%95%A1%20100%25&source=web_explore_feed", "咖啡 100%"},
      {" \n\t ", "", ""},
  };
  for (const auto& c : cases) {
    // Loads are cleared for each case, so `size() == 1` counts only this submit.
    page->loads.clear();
    type(c.typed);
    controller->submitSearch();
    // The short run lets a load scheduled for a later loop turn happen before the checks.
    test::runFor(std::chrono::milliseconds(5));
    if (c.encodedQuery.empty()) {
      EXPECT_TRUE(page->loads.empty()) << c.typed;
      EXPECT_TRUE(controller->searchPage.get_visible()) << c.typed;
      continue;
    }
    ASSERT_EQ(page->loads.size(), 1u) << c.typed;
    const Url& loaded = page->loads[0];
    EXPECT_EQ(loaded.encodedPath(), "/search_result") << c.typed;
    EXPECT_EQ(loaded.encodedQuery(), std::optional<std::string>(c.encodedQuery)) << c.typed;
    EXPECT_EQ(loaded.queryItems().size(), 2u) << c.typed;  // the text can add no items
    EXPECT_EQ(keywordOf(loaded), c.keyword) << c.typed;
    // Search loads use a 60-second timeout.
    EXPECT_EQ(page->timeouts.back(), 60) << c.typed;
    // `pendingSearchKeyword` holds the trimmed keyword, not the raw text.
    EXPECT_EQ(controller->pendingSearchKeyword, std::optional<std::string>(c.keyword)) << c.typed;
    EXPECT_FALSE(controller->searchPage.get_visible()) << c.typed;
  }
}

TEST_F(SearchTest, LongKeywordsAreCutToFiveHundredCharacters) {
  std::string typed;
  // 600 copies of a three-byte character. The cut counts graphemes, so 500 graphemes remain (1500
  // bytes), not 500 bytes.
  for (int i = 0; i < 600; ++i) typed += "茶";
  controller->searchKeyword(typed);
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(text::graphemeCount(keywordOf(page->loads[0])), 500u);
  EXPECT_EQ(text::graphemeCount(*controller->pendingSearchKeyword), 500u);
}

// Text without a link searches; exactly one valid note link opens it and shows feedback; a
// malformed note path or two links ask for a check; empty text searches but stays disabled.
TEST_F(SearchTest, SubmitButtonTitleFollowsTheText) {
  struct Case {
    std::string text;
    std::string title;
    std::string feedback;  // empty: hidden
  } cases[] = {
      {"周末咖啡", "搜索", ""},
      {"看看 " + noteUrl().toString() + " 这篇", "打开笔记", "小红书分享笔记"},
      {"https://" + std::string(build::webHost) + "/explore/nothex", "检查链接", ""},
      {noteUrl().toString() + " " + noteUrl("0123456789abcdef01234567").toString(), "检查链接", ""},
      {"", "搜索", ""},
  };
  controller->showSearchEditor();
  for (const auto& c : cases) {
    controller->searchField.set_text(c.text);
    EXPECT_EQ(controller->searchSubmit.title().raw(), c.title) << c.text;
    EXPECT_EQ(controller->searchSubmit.accessibilityLabel().raw(), c.title) << c.text;
    // The tooltip is the title plus the Return hint, so all three labels move together.
    EXPECT_EQ(controller->searchSubmit.get_tooltip_text().raw(), c.title + "（回车）") << c.text;
    EXPECT_EQ(controller->searchFeedback.get_visible(), !c.feedback.empty()) << c.text;
    if (!c.feedback.empty()) {
      EXPECT_EQ(controller->searchFeedback.get_text().raw(), c.feedback) << c.text;
    }
    // The button is enabled only when the text, trimmed of whitespace and newlines, is non-empty.
    EXPECT_EQ(controller->searchSubmit.isEnabled(), !text::trimWhitespaceAndNewlines(c.text).empty()) << c.text;
  }
}

TEST_F(SearchTest, CompositionHoldsReturnAndEscapeBack) {
  type("cha");
  InputComposition probe(controller->searchField);
  ASSERT_TRUE(probe.context()) << "the field's input-method context";
  // Emitting preedit-start on the field's input-method context puts the field in composition, as a
  // real input method would.
  g_signal_emit_by_name(probe.context(), "preedit-start");
  EXPECT_TRUE(controller->searchFieldComposing());
  EXPECT_TRUE(controller->hasUnsubmittedContent());
  // While composing, Return and Escape are not handled, so the input method gets them.
  // `submitSearch` loads nothing.
  EXPECT_FALSE(controller->searchFieldCommand(TextCommand::insertNewline));
  EXPECT_FALSE(controller->searchFieldCommand(TextCommand::cancelOperation));
  controller->submitSearch();
  test::runFor(std::chrono::milliseconds(5));
  EXPECT_TRUE(page->loads.empty());
  EXPECT_TRUE(controller->searchPage.get_visible());

  g_signal_emit_by_name(probe.context(), "preedit-end");
  // After preedit-end, unrelated commands still pass, while Return submits and starts exactly one
  // load.
  EXPECT_FALSE(controller->searchFieldCommand(TextCommand::other));
  EXPECT_TRUE(controller->searchFieldCommand(TextCommand::insertNewline));
  test::runFor(std::chrono::milliseconds(5));
  EXPECT_EQ(page->loads.size(), 1u);

  type("again");
  // Escape closes the editor and drops the typed text from the unsubmitted state.
  EXPECT_TRUE(controller->searchFieldCommand(TextCommand::cancelOperation));
  EXPECT_FALSE(controller->searchPage.get_visible());
  EXPECT_FALSE(controller->hasUnsubmittedContent());
}

TEST_F(SearchTest, EditorOpensWithTheKeywordAndHidesThePage) {
  visitResults("手冲");
  // Opening the editor over results fills in their keyword, hides the page and evaluates a script
  // that pauses its media.
  controller->showSearchEditor();
  EXPECT_EQ(controller->searchField.get_text(), "手冲");
  EXPECT_FALSE(page->widget().get_visible());
  ASSERT_FALSE(page->evaluations.empty());
  EXPECT_NE(page->evaluations.back().body.find("pause()"), std::string::npos);  // media paused
  EXPECT_EQ(controller->searchActionInput, std::optional<std::string>("手冲"));
  controller->closeSearch();
  EXPECT_TRUE(page->widget().get_visible());
}

TEST_F(SearchTest, CanonicalNoteLinkOpensTheNote) {
  // The link sits inside other text. Only `xsec_token` survives from its query, so the tracking
  // parameter is dropped.
  type("分享一篇 " + noteUrl().toString() + "?xsec_token=abc&utm=1 复制后打开");
  controller->submitSearch();
  ASSERT_TRUE(test::runUntil([&] { return !page->loads.empty(); }, std::chrono::milliseconds(3000)));
  const Url expected = Url::parse(noteUrl().toString() + "?xsec_token=abc").value();
  EXPECT_EQ(page->loads[0], expected);
  EXPECT_EQ(page->timeouts[0], 60);
  EXPECT_TRUE(hops.hops.empty());  // canonical links need no request
  EXPECT_EQ(controller->session.page, WorkspacePage::note);
  EXPECT_TRUE(controller->session.active);
  // A shared open is not a search, so the session stores no results URL.
  EXPECT_FALSE(controller->session.resultURL);
  EXPECT_EQ(controller->sharedOriginalURL, std::optional<Url>(expected));
  EXPECT_EQ(controller->sharedReturn.target, std::optional<Url>(expected));
  EXPECT_EQ(controller->lastAttempt, std::optional<Url>(expected));
  // A canonical link resolves on the spot, so no shared task is left running.
  EXPECT_FALSE(controller->sharedTask);
  EXPECT_FALSE(controller->searchPage.get_visible());
}

TEST_F(SearchTest, BadLinksShowTheirMessageAndSearchNothing) {
  // Two different note links are rejected with the multiple-links message. The editor stays open
  // and nothing loads.
  type(noteUrl().toString() + " " + noteUrl("0123456789abcdef01234567").toString());
  controller->submitSearch();
  test::runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(page->loads.empty());
  EXPECT_TRUE(controller->searchPage.get_visible());
  EXPECT_TRUE(controller->searchFeedback.get_visible());
  EXPECT_EQ(controller->searchFeedback.get_text().raw(),
            std::string(SharedNoteLinkError::message(SharedNoteLinkError::multipleLinks)));
  EXPECT_FALSE(controller->sharedTask);
}

TEST_F(SearchTest, ShortLinkResolutionIsGuardedByItsGeneration) {
  const std::string link = shortLink("/a1");
  type("来看 " + link);
  controller->submitSearch();
  // Waits until exactly one short-link request is pending.
  ASSERT_TRUE(test::runUntil([&] { return hops.open() == 1; }));
  EXPECT_TRUE(controller->sharedTask);
  // While a link resolves, submit is disabled and the progress spinner shows.
  EXPECT_FALSE(controller->searchSubmit.isEnabled());
  EXPECT_TRUE(controller->searchProgress.get_visible());
  EXPECT_TRUE(controller->searchProgress.get_spinning());

  // Submitting again does nothing; the same link from the shell is "already being opened".
  controller->submitSearch();
  EXPECT_EQ(openShared(link).kind, Kind::handled);
  test::runFor(std::chrono::milliseconds(20));
  // The repeated submit and the shell's open add no second request.
  EXPECT_EQ(hops.hops.size(), 1u);

  // A different link supersedes the first.
  std::optional<WorkspaceController::SharedTextOutcome> second;
  // The outcome is captured so the cancellation below can be checked through the callback.
  controller->openSharedText(shortLink("/b2"), [&](const auto& o) { second = o; });
  ASSERT_TRUE(test::runUntil([&] { return hops.hops.size() == 2 && hops.open() == 1; }));
  EXPECT_TRUE(hops.hops[0]->answered);  // cancelled

  // Typing cancels the running open: no note opens later, no error shows.
  controller->searchField.set_text("来看看别的");
  EXPECT_FALSE(controller->sharedTask);
  // Even a cancelled open still calls its callback, with the cancelled kind.
  ASSERT_TRUE(test::runUntil([&] { return second.has_value(); }));
  EXPECT_EQ(second->kind, Kind::cancelled);
  test::runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(page->loads.empty());
  // Passes when the feedback is hidden or empty, so a cancellation never surfaces as an error.
  EXPECT_FALSE(controller->searchFeedback.get_visible() && controller->searchFeedback.get_text() != "");
  EXPECT_FALSE(controller->searchProgress.get_visible());
}

TEST_F(SearchTest, ShortLinkRedirectOpensAndFailureShowsItsMessage) {
  std::optional<WorkspaceController::SharedTextOutcome> outcome;
  controller->showSearchEditor();
  controller->openSharedText(shortLink("/ok"), [&](const auto& o) { outcome = o; });
  ASSERT_TRUE(test::runUntil([&] { return hops.open() == 1; }));
  // A 302 whose location is a note link loads that URL exactly, token included.
  hops.answer(302, noteUrl().toString() + "?xsec_token=t");
  ASSERT_TRUE(test::runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->kind, Kind::handled);
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0].toString(), noteUrl().toString() + "?xsec_token=t");

  type(shortLink("/gone"));
  controller->submitSearch();
  ASSERT_TRUE(test::runUntil([&] { return hops.open() == 1; }));
  // A 404 shows the failure message and keeps the editor and the typed link. The load count stays
  // at the one from the first open.
  hops.answer(404);
  ASSERT_TRUE(test::runUntil([&] { return !controller->sharedTask; }));
  test::runFor(std::chrono::milliseconds(5));
  EXPECT_EQ(controller->searchFeedback.get_text(), "小红书暂时无法打开这条分享链接");
  EXPECT_TRUE(controller->searchPage.get_visible());
  EXPECT_EQ(controller->searchField.get_text().raw(), shortLink("/gone"));
  EXPECT_EQ(page->loads.size(), 1u);
}

TEST_F(SearchTest, TheNoteAlreadyShownIsNotLoadedAgain) {
  show(noteUrl());
  // Marks the note as the current page, so submitting its own link closes the editor without a new
  // load.
  controller->session.visit(noteUrl(), std::nullopt, std::nullopt, std::nullopt, false);
  type(noteUrl().toString());
  controller->submitSearch();
  test::runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(page->loads.empty());
  EXPECT_FALSE(controller->searchPage.get_visible());

  // While loading, the same link opens again.
  page->loading = true;
  EXPECT_EQ(openShared(noteUrl().toString()).kind, Kind::handled);
  EXPECT_EQ(page->loads.size(), 1u);
}

TEST_F(SearchTest, HomeSearchRunsOnlyOnAHomePageAndRemembersItsIntent) {
  // Not from a results page, nor without a page.
  controller->submitHomeSearch("茶");
  visitResults("咖啡");
  const auto loads = page->loads.size();
  controller->submitHomeSearch("茶");
  EXPECT_EQ(page->loads.size(), loads);

  // `navigationCommitted` makes the local home current, which is what home searches require.
  show(WorkspacePage::localHome());
  controller->navigationCommitted();
  controller->submitHomeSearch("  乌龙茶  ");
  ASSERT_EQ(page->loads.size(), loads + 1);
  EXPECT_EQ(keywordOf(page->loads.back()), "乌龙茶");
  EXPECT_EQ(store->get(Json{{"currentIntent", nullptr}})["currentIntent"], nullptr);  // one turn later
  test::runFor(std::chrono::milliseconds(20));
  // `get` takes defaults, so absent keys read as null or 0.
  const Json stored = store->get(Json{{"currentIntent", nullptr}, {"searchPathState", nullptr}, {"intentUpdatedAt", 0}});
  EXPECT_EQ(stored["currentIntent"], "乌龙茶");
  EXPECT_EQ(stored["intentUpdatedAt"], clock.now() * 1000);
  // The search path starts at depth 0, and both timestamps are the test clock in milliseconds.
  EXPECT_EQ(stored["searchPathState"], (Json{{"intent", "乌龙茶"}, {"depth", 0}, {"updatedAt", clock.now() * 1000}}));

  // Paused focus or no remembering: the search still loads, no intent is written.
  for (const Json& settings : {Json{{"pausedUntil", (clock.now() + 60) * 1000}}, Json{{"rememberSearch", false}}}) {
    // The store is reset each round. "old" shows that no new intent was written, and the other
    // flags cannot leak between rounds.
    store->set(Json{{"currentIntent", "old"}, {"pausedUntil", 0}, {"rememberSearch", true}});
    store->set(settings);
    const auto before = page->loads.size();
    controller->submitHomeSearch("红茶");
    test::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(page->loads.size(), before + 1) << settings.dump();
    EXPECT_EQ(store->get(Json{{"currentIntent", nullptr}})["currentIntent"], "old") << settings.dump();
  }

  // Not while a link resolves, nor on a note.
  store->set(Json{{"pausedUntil", 0}});
  const auto before = page->loads.size();
  // A null completion is accepted. The open is cancelled once the home search has been refused.
  controller->openSharedText(shortLink("/x"), nullptr);
  controller->submitHomeSearch("绿茶");
  controller->cancelSharedOpen();
  controller->session.page = WorkspacePage::note;
  controller->submitHomeSearch("绿茶");
  EXPECT_EQ(page->loads.size(), before);
}

TEST_F(SearchTest, PasteAndOpenReadsTheClipboard) {
  auto clipboard = controller->root.get_clipboard();
  // Whitespace-only clipboard text shows guidance in the error bar. `dismissFailure` clears it
  // before the next case.
  clipboard->set_text("   ");
  controller->pasteAndOpenNote();
  ASSERT_TRUE(test::runUntil([&] { return controller->errorBar.get_visible(); }));
  EXPECT_EQ(controller->errorGuidance.get_text(), "复制小红书分享文字后，再粘贴打开。");
  controller->dismissFailure();

  // Text without a link goes into the field with feedback offering a search. No search starts on
  // its own.
  clipboard->set_text("今天的咖啡很好喝");
  controller->pasteAndOpenNote();
  ASSERT_TRUE(test::runUntil([&] { return controller->searchFeedback.get_text() == "未找到小红书链接。可直接搜索这段文字。"; }));
  EXPECT_TRUE(controller->searchFeedback.get_visible());
  EXPECT_EQ(controller->searchField.get_text(), "今天的咖啡很好喝");
  EXPECT_TRUE(page->loads.empty());  // no search starts

  // Surrounding whitespace is trimmed, so the load equals the bare note URL.
  clipboard->set_text(" " + noteUrl().toString() + "\n");
  controller->pasteAndOpenNote();
  ASSERT_TRUE(test::runUntil([&] { return !page->loads.empty(); }));
  EXPECT_EQ(page->loads[0], noteUrl());

  // A read that ends after shut-down does nothing.
  clipboard->set_text(noteUrl("0123456789abcdef01234567").toString());
  // `shutdown` follows the read request at once. The 100 ms wait gives a late read time to land;
  // the load count must stay at one.
  controller->pasteAndOpenNote();
  controller->shutdown();
  test::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(page->loads.size(), 1u);
}

TEST_F(SearchTest, ReturnToResultsReusesTheHistory) {
  // Without stored results it goes home.
  store->set(Json{{"enabled", false}});
  controller->loadSearchResults();
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0], controller->home);

  // The results entry itself, even with the same URL later in the history.
  visitResults("茶", 420);
  const auto resultsEntry = page->currentHistoryItem();
  const Url results = *page->current;
  show(noteUrl());
  controller->navigationFinished();
  // The results URL appears again later in the history, but return still goes to the saved results
  // entry.
  show(results);
  show(noteUrl("0123456789abcdef01234567"));
  controller->navigationFinished();
  ASSERT_TRUE(controller->session.canReturn());
  shell.sent.clear();
  controller->loadSearchResults();
  EXPECT_EQ(page->currentHistoryItem(), resultsEntry);
  // The return is a history jump, not a new load, so the page keeps its state.
  EXPECT_EQ(page->historyJumps, 1);
  ASSERT_FALSE(shell.sent.empty());
  // The first message sent asks the page to restore the scroll of the results URL.
  EXPECT_EQ(shell.sent[0], (Json{{"command", {{"name", "restoreScroll"}, {"url", results.toString()}, {"x", 0}, {"y", 420}}}}));
  EXPECT_TRUE(controller->restoration);

  // Without the entry: the most recent entry with the results URL.
  controller->resultItem.reset();
  show(noteUrl());
  show(results);
  show(noteUrl("0123456789abcdef01234567"));
  controller->navigationFinished();
  controller->loadSearchResults();
  EXPECT_EQ(page->historyJumps, 2);
  EXPECT_EQ(page->current, std::optional<Url>(results));
  EXPECT_EQ(page->historyIndex, 2u);

  // Results that needed a login load again, with no restoration.
  controller->session.resultRequiresLogin = true;
  show(noteUrl());
  controller->navigationFinished();
  page->loads.clear();
  controller->loadSearchResults();
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0], results);
  EXPECT_FALSE(controller->restoration);
}

TEST_F(SearchTest, NoteOverTheResultsIsClosedByThePage) {
  visitResults("茶");
  controller->report(reportOf({{"noteVisible", true}}));
  ASSERT_EQ(controller->session.page, WorkspacePage::note);
  // Answers from the close-note script. "blocked" shows a notice and stays; "requested" waits for
  // the page. "missing", a non-string or a script error all fall back to loading the results.
  struct Case {
    Json answer;
    bool error;
    bool notice;
    bool loads;
  } cases[] = {
      {"blocked", false, true, false},
      {"requested", false, false, false},
      {"missing", false, false, true},
      {42, false, false, true},
      {nullptr, true, false, true},
  };
  for (const auto& c : cases) {
    page->calls.clear();
    page->loads.clear();
    controller->dismissFailure();
    // Clearing the title keeps a notice from an earlier case from satisfying this case's check.
    controller->errorTitle.set_text("");
    controller->loadSearchResults();
    ASSERT_EQ(page->calls.size(), 1u) << c.answer;
    EXPECT_EQ(page->calls[0].body, "return window.__mrfMacBrowsing?.closeNote?.() ?? 'missing';");
    // Answering the call runs the controller's handling before the checks that follow.
    page->calls[0].done(c.error ? ScriptResult{nullptr, PortableError{"WebKitJavascriptError", 699, "x"}}
                                : ScriptResult{c.answer, std::nullopt});
    EXPECT_EQ(controller->errorTitle.get_text() == "页面提示", c.notice) << c.answer;
    if (c.notice) {
      EXPECT_EQ(controller->errorGuidance.get_text(), "请先处理笔记中未提交的内容。");
    }
    EXPECT_EQ(page->loads.size(), c.loads ? 1u : 0u) << c.answer;
  }
}

TEST_F(SearchTest, FocusReportActsOnlyOnARequest) {
  // Focus reports that follow no request change nothing, whatever their argument.
  controller->focusedSearch(false);
  controller->focusedSearch(true);
  EXPECT_FALSE(controller->searchPage.get_visible());
  EXPECT_TRUE(page->loads.empty());

  // Were a request raised, a home page would open our own editor.
  controller->requestedFocus = true;
  // With a request pending, the report clears the request and opens the editor.
  controller->focusedSearch(false);
  EXPECT_FALSE(controller->requestedFocus);
  EXPECT_TRUE(controller->searchPage.get_visible());
}

}  // namespace
}  // namespace mrf::test
