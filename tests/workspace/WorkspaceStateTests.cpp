/*
 * Exercises the workspace state machine through its calls: visit takes a URL, optional horizontal
 * and vertical scroll offsets, an optional AI question and a flag for a note being shown, and the
 * tests then check the page, keyword, offsets and the login, active and ended fields. The same
 * file also covers several small helpers: a generation counter for shared-link opens, a release
 * window after a menu closes, a deadline-bound return to a shared note, a reload throttle, focus
 * action and mode tables, and failure classification. Most cases build a fresh object so that one
 * case cannot leak into the next.
 */
#include "workspace/WorkspaceState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mrf/BuildConfig.h"

namespace mrf {
namespace {

// Takes the host from the build configuration rather than a literal, so the test URLs follow
// whatever host the build sets.
std::string origin() { return std::string("https://") + build::webHost; }

// A parse failure is reported as a test failure naming the text, but a default Url is still
// returned so the calling test keeps running.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

// The path is a parameter so the same query can be run against both the ordinary and the AI
// results paths.
Url results(const std::string& query, const std::string& path = "/search_result") {
  return url(origin() + path + "?" + query);
}

// Appends unit count times; a count of zero or less gives an empty string.
std::string repeat(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// From the cases: a plus sign becomes a space, the first keyword parameter wins over a later one,
// and the AI path decodes a second time, so %2525 becomes %25 and then %. The page is results in
// every case, even when decoding fails, and active is true only when a keyword came out.
TEST(WorkspaceStateTest, ResultKeywordDecoding) {
  struct Case {
    std::string path;
    std::string query;
    std::string keyword;
  } cases[] = {
      {"/search_result", "keyword=a+b%20c", "a b c"},
      {"/search_result", "other=1&keyword=%E5%92%96%E5%95%A1&keyword=x", "咖啡"},
      {"/search_result", "keyword=100%2525", "100%25"},      // once on ordinary results
      {"/search_result_ai", "keyword=100%2525", "100%"},     // twice on the AI results path
      {"/search_result_ai", "keyword=%25zz", "%zz"},         // second decoding fails: first stays
      {"/search_result", "keyword=%E5%92", ""},              // not decodable
  };
  for (const auto& c : cases) {
    WorkspaceState state;
    // When the last flag is true the page counts as a note, as a later test shows; false here
    // keeps the results classification.
    state.visit(results(c.query, c.path), std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(state.page, WorkspacePage::results) << c.query;
    EXPECT_EQ(state.keyword, c.keyword) << c.path << "?" << c.query;
    EXPECT_EQ(state.active, !c.keyword.empty()) << c.query;
  }
}

// A results URL without a keyword switches the page and nothing else: the offsets 5 and 5 are not
// stored, and the whole state equals a default state with only the page set.
TEST(WorkspaceStateTest, ResultsWithoutKeywordOnlySetPage) {
  WorkspaceState state;
  state.visit(url(origin() + "/explore/abc"), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(state.page, WorkspacePage::note);
  state.visit(results("type=51"), 5, 5, std::nullopt, false);
  WorkspaceState expected;
  expected.page = WorkspacePage::results;
  EXPECT_EQ(state, expected);
}

// 2500 encoded characters decode to 7500 bytes and must come back as exactly 2000 characters; a
// cut at 2000 bytes would give 666 whole characters plus a broken one.
TEST(WorkspaceStateTest, LongKeywordIsCutInCharacters) {
  WorkspaceState state;
  // Each "咖" is three bytes: the cut must count characters.
  std::string encoded = repeat("%E5%92%96", 2500);
  state.visit(results("keyword=" + encoded), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(state.keyword, repeat("咖", 2000));
}

TEST(WorkspaceStateTest, RepeatedVisitKeepsOffsetAndLoginUntilKeywordOrUrlChanges) {
  WorkspaceState state;
  Url first = results("keyword=tea");
  state.visit(first, 120, 3400, std::nullopt, false);
  // On the results page, a reported login requirement sets the flag even though authenticated is
  // false.
  state.updateResultAccess(true, false);
  ASSERT_TRUE(state.resultRequiresLogin);

  // Revisiting the identical URL without offsets keeps the stored offsets and the login flag.
  state.visit(first, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(state.scrollX, 120);
  EXPECT_EQ(state.scrollY, 3400);
  EXPECT_TRUE(state.resultRequiresLogin);

  // Same keyword, other URL: offset stays, login flag clears.
  state.updateResultAccess(true, false);
  state.visit(results("keyword=tea&sort=new"), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(state.scrollY, 3400);
  EXPECT_FALSE(state.resultRequiresLogin);

  // A new keyword resets both offsets to zero.
  state.visit(results("keyword=coffee"), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(state.scrollX, 0);
  EXPECT_EQ(state.scrollY, 0);
  EXPECT_EQ(state.keyword, "coffee");
}

// Each case first stores 50 on both axes and then revisits the same URL with the case value.
// Infinity, NaN, a negative value and a missing value all leave 50 in place. 2e7 is clamped to the
// 10,000,000 ceiling, and an explicit 0 is accepted.
TEST(WorkspaceStateTest, OffsetsAreValidatedAndClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> given;
    double stored;
  } cases[] = {{inf, 50}, {nan, 50}, {-1.0, 50}, {2e7, 10'000'000}, {0.0, 0}, {std::nullopt, 50}};
  for (const auto& c : cases) {
    WorkspaceState state;
    Url page = results("keyword=tea");
    state.visit(page, 50, 50, std::nullopt, false);
    state.visit(page, c.given, c.given, std::nullopt, false);
    EXPECT_EQ(state.scrollX, c.stored);
    EXPECT_EQ(state.scrollY, c.stored);
  }
}

// A note shown over a results URL sets the page to note and does not adopt the new keyword, so the
// earlier keyword stays and can still be returned to.
TEST(WorkspaceStateTest, NoteOverResultsAndAiQuestions) {
  WorkspaceState state;
  state.visit(results("keyword=tea"), std::nullopt, std::nullopt, std::nullopt, false);
  state.visit(results("keyword=coffee"), std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_EQ(state.page, WorkspacePage::note);
  EXPECT_EQ(state.keyword, "tea");
  EXPECT_TRUE(state.canReturn());

  // An AI page stays AI even with a note shown; blank questions change nothing.
  Url ai = url(origin() + "/ai_chat");
  state.finish();
  state.visit(ai, std::nullopt, std::nullopt, std::string(" \n\t"), true);
  EXPECT_EQ(state.page, WorkspacePage::ai);
  EXPECT_FALSE(state.active);
  // A question with content is trimmed of surrounding whitespace, makes the workspace active and
  // clears the ended flag that finish set.
  state.visit(ai, std::nullopt, std::nullopt, std::string("  why?\n"), false);
  EXPECT_EQ(state.aiQuestion, "why?");
  EXPECT_TRUE(state.active);
  EXPECT_FALSE(state.ended);
}

// A home URL with the tourist-search source sets the login flag only after a results page has been
// visited, and the page itself is classified as home.
TEST(WorkspaceStateTest, LoginReturnOnHomeMarksResults) {
  WorkspaceState state;
  Url loginReturn = url(origin() + "/explore?source=tourist_search");
  state.visit(loginReturn, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_FALSE(state.resultRequiresLogin);  // no results yet
  state.visit(results("keyword=tea"), std::nullopt, std::nullopt, std::nullopt, false);
  state.visit(loginReturn, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(state.resultRequiresLogin);
  EXPECT_EQ(state.page, WorkspacePage::home);
}

// Each case sets the page and the prior flag directly. On results, a required login sets the flag,
// and a not-required report leaves an already set flag alone. On a note, a required login neither
// sets nor clears the flag, while a not-required, authenticated report clears it.
TEST(WorkspaceStateTest, ResultAccess) {
  struct Case {
    WorkspacePage page;
    bool before, loginRequired, authenticated, after;
  } cases[] = {
      {WorkspacePage::results, false, true, true, true},
      {WorkspacePage::note, false, true, false, false},
      {WorkspacePage::note, true, false, true, false},
      {WorkspacePage::results, true, false, false, true},
      {WorkspacePage::note, true, true, true, true},
  };
  for (const auto& c : cases) {
    WorkspaceState state;
    state.page = c.page;
    state.resultRequiresLogin = c.before;
    state.updateResultAccess(c.loginRequired, c.authenticated);
    EXPECT_EQ(state.resultRequiresLogin, c.after);
  }
}

// canReturn is false on a fresh state and on the results page itself, and true after moving from
// results to a note. After finish it is false again, even though the keyword is kept.
TEST(WorkspaceStateTest, CanReturnAndFinish) {
  WorkspaceState state;
  EXPECT_FALSE(state.canReturn());
  state.visit(results("keyword=tea"), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_FALSE(state.canReturn());  // on the results page itself
  state.visit(url(origin() + "/explore/abc"), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(state.canReturn());
  state.aiQuestion = "q";
  state.finish();
  EXPECT_FALSE(state.canReturn());
  EXPECT_TRUE(state.ended);
  EXPECT_TRUE(state.aiQuestion.empty());
  EXPECT_EQ(state.keyword, "tea");
}

// A non-note URL leaves the state exactly as it was. A note URL resets everything, keyword and
// offsets included, to the defaults, except that the page becomes note and active becomes true.
TEST(WorkspaceStateTest, BeginSharedNoteResetsOnlyForNotes) {
  WorkspaceState state;
  state.visit(results("keyword=tea"), 10, 10, std::nullopt, false);
  WorkspaceState before = state;
  state.beginSharedNote(results("keyword=x"));
  EXPECT_EQ(state, before);
  state.beginSharedNote(url(origin() + "/explore/0123456789abcdef01234567"));
  WorkspaceState expected;
  expected.page = WorkspacePage::note;
  expected.active = true;
  EXPECT_EQ(state, expected);
}

// Each begin supersedes the previous token, so only the latest can complete, and only once,
// because completion clears the link. cancel invalidates the current token and also clears the
// link. With the counter at its maximum, the next begin returns 0, the unsigned wrap-around value.
TEST(SharedOpenStateTest, GenerationsGuardCompletion) {
  SharedOpenState open;
  Url link = url("https://xhslink.com/a/1");
  auto first = open.begin(link);
  auto second = open.begin(link);
  EXPECT_FALSE(open.isCurrent(first));
  EXPECT_TRUE(open.complete(second));
  EXPECT_FALSE(open.complete(second));  // link cleared
  auto third = open.begin(link);
  open.cancel();
  EXPECT_FALSE(open.isCurrent(third));
  EXPECT_FALSE(open.link);

  open.generation = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(open.begin(link), 0u);
}

// After end at 10.0, a release up to 0.35 later is swallowed: 10.2 and 10.35 are, 10.36 is not,
// and a time before the close or NaN never is. Every call clears closedAt, so a second release is
// never swallowed, and begin discards a pending close.
TEST(MenuEscapeStateTest, SwallowsOneReleaseWithinWindow) {
  struct Case {
    double release;
    bool swallowed;
  } cases[] = {{10.2, true}, {10.35, true}, {10.36, false}, {9.9, false}, {NAN, false}};
  for (const auto& c : cases) {
    MenuEscapeState escape;
    escape.end(10.0);
    EXPECT_EQ(escape.consumeRelease(c.release), c.swallowed) << c.release;
    EXPECT_FALSE(escape.closedAt);
    EXPECT_FALSE(escape.consumeRelease(c.release));
  }
  MenuEscapeState escape;
  escape.end(1);
  escape.begin();
  EXPECT_FALSE(escape.consumeRelease(1.1));
}

// Uses a note URL carrying a token query, the login page and home, all on the configured host; ret
// starts fresh for each test.
class SharedNoteReturnTest : public ::testing::Test {
 protected:
  Url note = url(origin() + "/explore/0123456789abcdef01234567?xsec_token=t");
  Url login = url(origin() + "/login");
  Url home = url(origin() + "/explore");
  SharedNoteReturn ret;
};

// begin at 1000 sets a deadline 900 later. An observation that would otherwise fire is ignored
// until the login page has been seen. An unrelated host neither fires nor clears the target. The
// next qualifying home observation returns the saved note URL and clears the target.
TEST_F(SharedNoteReturnTest, FiresOnlyAfterLoginThenAuthenticated) {
  ret.begin(note, 1000);
  EXPECT_EQ(ret.deadline, 1900);
  EXPECT_FALSE(ret.observe(home, false, true, false, 1001));  // no login seen yet
  EXPECT_FALSE(ret.observe(login, false, false, false, 1002));
  EXPECT_TRUE(ret.sawLogin);
  EXPECT_FALSE(ret.observe(url("http://other.example/x"), false, true, false, 1003));
  EXPECT_TRUE(ret.target);
  auto reopened = ret.observe(home, false, true, false, 1004);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, note);
  EXPECT_FALSE(ret.target);
}

// Landing on the same note path, even without its token query, drops the target. An observation at
// 900, exactly the deadline set by begin at 0, drops it too and zeroes the deadline.
TEST_F(SharedNoteReturnTest, BackOnTheNoteOrExpiredClears) {
  ret.begin(note, 0);
  ret.observe(home, true, false, false, 1);
  EXPECT_FALSE(ret.observe(url(origin() + "/explore/0123456789abcdef01234567"), false, false, true, 2));
  EXPECT_FALSE(ret.target);

  ret.begin(note, 0);
  ret.observe(login, true, false, false, 1);
  EXPECT_FALSE(ret.observe(home, false, true, false, 900));
  EXPECT_FALSE(ret.target);
  EXPECT_EQ(ret.deadline, 0);
}

// A call passing true is refused and records no recovery time. The first permitted reload at 100
// blocks further reloads until 60 later, so 159 fails and 160 succeeds.
TEST(ProcessRecoveryTest, OneAutomaticReloadPerMinute) {
  ProcessRecovery recovery;
  EXPECT_FALSE(recovery.canReload(100, true));
  EXPECT_FALSE(recovery.lastAutomaticRecovery);
  EXPECT_TRUE(recovery.canReload(100, false));
  EXPECT_FALSE(recovery.canReload(159, false));
  EXPECT_TRUE(recovery.canReload(160, false));
}

// Raw names are case-sensitive and round-trip for every case. The pause patch puts pausedUntil
// 1,800,000 past the given time and keeps it a float. Resume and disable write an integer 0, and
// their expected canonical strings list keys alphabetically. finish, returnSearch and focusMenu
// produce no patch.
TEST(FocusActionTest, RawValuesAndPatches) {
  std::vector<std::string> raw;
  for (auto action : focusaction::allCases) raw.emplace_back(focusaction::rawValue(action));
  EXPECT_EQ(raw, (std::vector<std::string>{"pause", "resume", "disable", "finish", "returnSearch", "focusMenu"}));
  for (auto action : focusaction::allCases) EXPECT_EQ(focusaction::fromRawValue(focusaction::rawValue(action)), action);
  EXPECT_FALSE(focusaction::fromRawValue("Pause"));
  EXPECT_FALSE(focusaction::fromRawValue("returnsearch"));

  auto pause = focusaction::patch(FocusAction::pause, 1000.5);
  ASSERT_TRUE(pause);
  EXPECT_TRUE((*pause)["pausedUntil"].is_number_float());
  EXPECT_EQ((*pause)["pausedUntil"].get<double>(), 1'801'000.5);
  EXPECT_EQ(json::canonical(*focusaction::patch(FocusAction::resume, 0)), R"({"enabled":true,"pausedUntil":0})");
  auto disable = *focusaction::patch(FocusAction::disable, 0);
  EXPECT_TRUE(disable["pausedUntil"].is_number_integer());
  EXPECT_EQ(json::canonical(disable), R"({"autoFocus":false,"enabled":false,"pausedUntil":0})");
  EXPECT_FALSE(focusaction::patch(FocusAction::finish, 0));
  EXPECT_FALSE(focusaction::patch(FocusAction::returnSearch));
  EXPECT_FALSE(focusaction::patch(FocusAction::focusMenu));
}

// make gives disabled when the first flag is false, paused while the third value is below the
// second, and active once it reaches it: 4999 against 5000 is paused, 5000 is active. Only the
// disabled mode offers a single action.
TEST(FocusModeTest, ModesTitlesAndActions) {
  EXPECT_EQ(focusmode::make(false, 5000, 0), FocusMode::disabled);
  EXPECT_EQ(focusmode::make(true, 5000, 4999), FocusMode::paused);
  EXPECT_EQ(focusmode::make(true, 5000, 5000), FocusMode::active);
  EXPECT_EQ(focusmode::statusTitle(FocusMode::paused), "智能专注已暂停");
  EXPECT_EQ(focusmode::actions(FocusMode::active), (std::vector{FocusAction::pause, FocusAction::disable}));
  EXPECT_EQ(focusmode::actions(FocusMode::paused), (std::vector{FocusAction::resume, FocusAction::disable}));
  EXPECT_EQ(focusmode::actions(FocusMode::disabled), (std::vector{FocusAction::resume}));
}

// In the URL domain, -1009, -1001 and -1003 map to network, -1013 to login, and -1200 to page. The
// same -1009 in the WebKit domain is a page failure, so the domain matters as well as the code.
// For HTTP, 401 is login, 403 and 429 are blocked, 404 and 500 are page failures, and 302 and 200
// give none. Business names must match exactly, so a capitalised name or a missing one gives
// nothing.
TEST(WorkspaceFailureTest, Classification) {
  struct UrlCase {
    const char* domain;
    long code;
    WorkspaceFailure failure;
  } errors[] = {
      {errordomain::url, -1009, WorkspaceFailure::network}, {errordomain::url, -1001, WorkspaceFailure::network},
      {errordomain::url, -1003, WorkspaceFailure::network}, {errordomain::url, -1013, WorkspaceFailure::login},
      {errordomain::url, -1200, WorkspaceFailure::page},    {errordomain::webKit, -1009, WorkspaceFailure::page},
  };
  for (const auto& c : errors) {
    EXPECT_EQ(workspacefailure::classify(PortableError{c.domain, c.code, ""}), c.failure) << c.code;
  }
  struct HttpCase {
    int status;
    std::optional<WorkspaceFailure> failure;
  } statuses[] = {{401, WorkspaceFailure::login}, {403, WorkspaceFailure::blocked}, {429, WorkspaceFailure::blocked},
                  {404, WorkspaceFailure::page},  {500, WorkspaceFailure::page},    {302, std::nullopt},
                  {200, std::nullopt}};
  for (const auto& c : statuses) EXPECT_EQ(workspacefailure::http(c.status), c.failure) << c.status;

  EXPECT_EQ(workspacefailure::business("emptySearch"), WorkspaceFailure::emptySearch);
  EXPECT_FALSE(workspacefailure::business("Network"));
  EXPECT_FALSE(workspacefailure::business(std::nullopt));
  EXPECT_EQ(workspacefailure::diagnosticName(WorkspaceFailure::unavailable), "unavailable");
  EXPECT_EQ(workspacefailure::title(WorkspaceFailure::network), "暂时无法连接小红书");
  EXPECT_EQ(workspacefailure::guidance(WorkspaceFailure::emptySearch), "可以换一个关键词，或放宽筛选条件。");
}

}  // namespace
}  // namespace mrf
