// Find in note: when it opens, the typing debounce, the page's answers, stale
// answers, the native fallback and its clearing; copying the note's links.
#include "tests/workspace/WorkspaceHarness.h"
#include "web/SharedNoteLink.h"

#include <array>

namespace mrf {
namespace {

using test::FakeWebViewPort;
using test::WorkspaceHarness;

// Adds helpers that sort the fake page's evaluated scripts into find requests and other reader
// calls, open the bar on a note page, and set the field's text, each on top of the shared
// workspace harness.
class FindTest : public WorkspaceHarness {
 protected:
  // The page's reader calls among the scripts evaluated so far.
  std::vector<FakeWebViewPort::Call*> finds() {
    std::vector<FakeWebViewPort::Call*> out;
    // A script counts as a find request when its body contains the reader's find call anywhere;
    // the result points into page->evaluations, so tests call finds() again after new requests
    // rather than reusing an older list.
    for (auto& call : page->evaluations) {
      if (call.body.find("__mrfMacReader?.find(") != std::string::npos) out.push_back(&call);
    }
    return out;
  }
  std::vector<std::string> readerCalls() {
    std::vector<std::string> out;
    // Collects every other script that mentions the reader, such as the begin() and end(...)
    // calls, as copied strings that survive later evaluations.
    for (auto& call : page->evaluations) {
      if (call.body.find("__mrfMacReader?.find(") == std::string::npos &&
          call.body.find("__mrfMacReader") != std::string::npos)
        out.push_back(call.body);
    }
    return out;
  }
  // The argument object the request carried.
  static Json argument(const FakeWebViewPort::Call& call) {
    // The body must be exactly this prefix, a JSON object and one closing parenthesis: rfind at 0
    // checks the prefix, and the substr drops it and the last character, so a body ending in
    // {"query":"tea","direction":1,"advance":false}) parses to that object.
    const std::string prefix = "((v)=>window.__mrfMacReader?.find(v.query,v.direction,v.advance))(";
    EXPECT_EQ(call.body.rfind(prefix, 0), 0u) << call.body;
    EXPECT_EQ(call.body.back(), ')');
    return json::parse(call.body.substr(prefix.size(), call.body.size() - prefix.size() - 1));
  }
  void openFind() {
    onNote();
    controller->showFind();
    // An ASSERT in a helper only returns from the helper; the calling test keeps running but is
    // already marked failed.
    ASSERT_TRUE(controller->findBar.get_visible());
  }
  void type(const std::string& text) {
    controller->findField.set_text(text);
  }
};

// Only a note page with the search editor hidden and no login wall opens the bar, and the reader's
// begin() script is sent exactly when it opens.
TEST_F(FindTest, OpensOnlyOnANoteWithoutEditorOrLoginWall) {
  auto& c = *controller;
  struct Case {
    const char* name;
    WorkspacePage page;
    bool editor, login, opens;
  };
  for (const auto& k : std::vector<Case>{{"results", WorkspacePage::results, false, false, false},
                                         {"account", WorkspacePage::account, false, false, false},
                                         {"home", WorkspacePage::home, false, false, false},
                                         {"note behind editor", WorkspacePage::note, true, false, false},
                                         {"note with login wall", WorkspacePage::note, false, true, false},
                                         {"note", WorkspacePage::note, false, false, true}}) {
    SCOPED_TRACE(k.name);
    // Clearing the recorded scripts makes each case's reader calls its own, so a closed case
    // expects an empty list.
    page->evaluations.clear();
    c.session.page = k.page;
    // The visible search page stands for the open editor.
    c.searchPage.set_visible(k.editor);
    c.pageLoginVisible = k.login;
    c.showFind();
    EXPECT_EQ(c.findBar.get_visible(), k.opens);
    EXPECT_EQ(readerCalls(), k.opens ? std::vector<std::string>{"window.__mrfMacReader?.begin();"}
                                     : std::vector<std::string>{});
  }
}

// Each edit restarts the debounce: the last edit comes at 0.10 s, nothing is sent 0.11 s later,
// and one request for "tea" is sent by 0.13 s, with direction 1 and advance false because typing
// does not move past the current match.
TEST_F(FindTest, TypingSendsOneRequestAfterTheDebounceReturnAdvances) {
  show();
  openFind();
  auto& c = *controller;
  type("t");
  clock.advance(0.05);
  type("te");
  clock.advance(0.05);
  type("tea");
  clock.advance(0.11);
  EXPECT_TRUE(finds().empty());
  clock.advance(0.02);
  ASSERT_EQ(finds().size(), 1u);
  EXPECT_EQ(argument(*finds()[0]), (Json{{"query", "tea"}, {"direction", 1}, {"advance", false}}));

  // The buttons advance; a pending debounce is dropped.
  type("tea!");
  // findPrevious right after an edit sends at once with the new text, and the following second of
  // virtual time shows that the pending typed request never fires.
  c.findPrevious();
  clock.advance(1);
  ASSERT_EQ(finds().size(), 2u);
  EXPECT_EQ(argument(*finds()[1]), (Json{{"query", "tea!"}, {"direction", -1}, {"advance", true}}));
  c.findNext();
  EXPECT_EQ(argument(*finds()[2]), (Json{{"query", "tea!"}, {"direction", 1}, {"advance", true}}));

  // Return and Shift-Return in the field; Escape closes the bar and restores the position.
  EXPECT_TRUE(pressKey(c.findField, GDK_KEY_Return));
  EXPECT_EQ(argument(*finds()[3]), (Json{{"query", "tea!"}, {"direction", 1}, {"advance", true}}));
  EXPECT_TRUE(pressKey(c.findField, GDK_KEY_Return, Gdk::ModifierType::SHIFT_MASK));
  EXPECT_EQ(argument(*finds()[4]), (Json{{"query", "tea!"}, {"direction", -1}, {"advance", true}}));
  // A plain letter is left unhandled so that it reaches the field as text.
  EXPECT_FALSE(pressKey(c.findField, GDK_KEY_a));
  EXPECT_TRUE(pressKey(c.findField, GDK_KEY_Escape));
  EXPECT_FALSE(c.findBar.get_visible());
  EXPECT_EQ(readerCalls().back(), "window.__mrfMacReader?.end(true);");
}

// Quotes, backslashes, script tags, template syntax, control characters and the U+2028 and U+2029
// separators must come back unchanged from the parsed argument, so the query travels as JSON data
// and never as script.
TEST_F(FindTest, HostileQueriesReachThePageAsTheirOwnText) {
  openFind();
  const std::vector<std::string> queries = {"\"); alert(1); (\"", "\\\"\\", "a\u2028b\u2029c", "</script><b>", "\n\t\x01",
                                            "  spaced  ", "'`${x}`'"};
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    type(query);
    controller->findNext();
    const auto& call = *finds().back();
    EXPECT_EQ(argument(call)["query"], query);
    // The newline case shows that raw line breaks are escaped, since no newline may appear in the
    // evaluated body.
    EXPECT_EQ(call.body.find('\n'), std::string::npos);
    EXPECT_EQ(call.body.find("\u2028"), std::string::npos) << "line separators escaped";
  }
}

TEST_F(FindTest, PageAnswersBecomeTheStatusLine) {
  openFind();
  struct Case {
    std::string query;
    Json answer;
    std::string status;
  };
  // A "+" marks a bounded count; a count that is not an integer (a string, 2.5) reads as not
  // found; an index that is not an integer reads as 0; a non-boolean bounded adds no "+"; an empty
  // query clears the status; two known errors get their own text; an unknown error and extra keys
  // are ignored.
  const std::vector<Case> cases = {
      {"tea", Json{{"count", 3}, {"index", 1}, {"bounded", true}}, "1 / 3+"},
      {"tea", Json{{"count", 12}, {"index", 12}}, "12 / 12"},
      {"tea", Json{{"count", 0}, {"bounded", true}}, "范围内未找到"},
      {"tea", Json{{"count", 0}}, "未找到"},
      {"tea", Json::object(), "未找到"},
      {"tea", Json{{"count", "3"}, {"index", 1}}, "未找到"},
      {"tea", Json{{"count", 2.5}, {"index", 1}}, "未找到"},
      {"tea", Json{{"count", 2}, {"index", true}, {"bounded", 1}}, "0 / 2"},
      {"", Json{{"count", 3}, {"index", 1}}, ""},
      {"tea", Json{{"error", "query-too-long"}}, "文字过长"},
      {"tea", Json{{"error", "stale"}, {"count", 3}}, "页面变化，请重试"},
      {"tea", Json{{"error", 7}, {"count", 1}, {"index", 1}, {"extra", std::string(100000, 'x')}}, "1 / 1"},
  };
  for (const auto& k : cases) {
    // The trace is cut to 80 characters because one answer carries a 100000-character string.
    SCOPED_TRACE(k.answer.dump().substr(0, 80));
    type(k.query);
    controller->findNext();
    finds().back()->done(ScriptResult{k.answer, std::nullopt});
    EXPECT_EQ(controller->findStatus.get_text().raw(), k.status);
  }
  // A dictionary answer, even with an error key, never starts the web view's own find.
  EXPECT_TRUE(page->finds.empty()) << "a page that answers keeps the reader";
}

// Every status text must leave the find field's bounds unchanged, at the standard width and at the
// small window's minimum.
TEST_F(FindTest, TheFieldKeepsItsPlaceAsTheStatusComesAndGoes) {
  show();
  openFind();
  auto& c = *controller;
  const auto fieldBox = [&] {
    kittest::settle(60);
    graphene_rect_t box;
    // Bounds are taken relative to the workspace root after the layout settles, so any shift of
    // the field by the status would change them.
    EXPECT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(c.findField.gobj()), GTK_WIDGET(c.root.gobj()), &box));
    return std::array<float, 4>{box.origin.x, box.origin.y, box.size.width, box.size.height};
  };
  // The bar, with the room its status keeps, still fits the small window at
  // its minimum width of 400 inside the window's frame (5 on each side).
  int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
  c.findBar.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
  // 390 is the 400-pixel minimum width less the 5-pixel frame on each side.
  EXPECT_LE(minimum, 390);
  // The standard window and the small window's minimum width.
  for (int width : {1000, 400}) {
    SCOPED_TRACE(width);
    window.set_default_size(width, 700);
    c.findStatus.set_text("");
    const auto bare = fieldBox();
    for (const char* status :
         {"未找到", "范围内未找到", "已定位", "页面变化，请重试", "1 / 3+", "1000 / 1000+"}) {
      c.findStatus.set_text(status);
      EXPECT_EQ(fieldBox(), bare) << status;
    }
  }
}

// Only the newest request's answer is used: the answer to the first request, arriving after the
// second's, leaves "1 / 2" in place.
TEST_F(FindTest, StaleAnswersAndAnswersAfterClosingAreDropped) {
  openFind();
  auto& c = *controller;
  type("a");
  c.findNext();
  type("ab");
  c.findNext();
  auto requests = finds();
  requests[1]->done(ScriptResult{Json{{"count", 2}, {"index", 1}}, std::nullopt});
  requests[0]->done(ScriptResult{Json{{"count", 9}, {"index", 9}}, std::nullopt});
  EXPECT_EQ(c.findStatus.get_text().raw(), "1 / 2");

  c.findNext();
  c.closeFind();
  // After closeFind an answer is ignored, the status is blank, and the field keeps its text.
  finds().back()->done(ScriptResult{Json{{"count", 5}, {"index", 5}}, std::nullopt});
  EXPECT_EQ(c.findStatus.get_text().raw(), "");
  EXPECT_EQ(c.findField.get_text().raw(), "ab") << "the query stays for the next session";
  EXPECT_EQ(readerCalls().back(), "window.__mrfMacReader?.end(true);");

  // A debounce pending at the close never fires.
  c.showFind();
  type("abc");
  // dismissFind(false) cancels the pending debounce and ends the reader with false, while
  // closeFind ends it with true.
  c.dismissFind(false);
  const auto before = finds().size();
  clock.advance(1);
  EXPECT_EQ(finds().size(), before);
  EXPECT_EQ(readerCalls().back(), "window.__mrfMacReader?.end(false);");
}

// When the reader gives no dictionary (null, an array, or a script error), the view's native find
// runs, backwards for findPrevious, wrapping and ignoring case.
TEST_F(FindTest, APageWithoutTheReaderGetsTheViewsOwnFindAndItsHighlightCleared) {
  openFind();
  auto& c = *controller;
  type("tea");
  c.findPrevious();
  finds().back()->done(ScriptResult{nullptr, std::nullopt});  // undefined: no reader
  ASSERT_EQ(page->finds.size(), 1u);
  EXPECT_EQ(page->finds[0].text, "tea");
  EXPECT_TRUE(page->finds[0].backwards);
  EXPECT_TRUE(page->finds[0].wraps);
  EXPECT_FALSE(page->finds[0].caseSensitive);
  // A native match found shows "已定位" because the native find reports no count.
  page->finds[0].done(true);
  EXPECT_EQ(c.findStatus.get_text().raw(), "已定位");

  c.findNext();
  finds().back()->done(ScriptResult{Json::array({1, 2}), std::nullopt});  // not a dictionary
  page->finds[1].done(false);
  EXPECT_EQ(c.findStatus.get_text().raw(), "未找到");

  c.findNext();
  finds().back()->done(ScriptResult{nullptr, PortableError{"WebKitJavascriptError", 699, "x"}});
  c.closeFind();
  // This native result arrives after the close and is dropped; the close itself adds one more
  // native find whose text starts with the quiet-clear prefix followed by 36 characters, and
  // finishes native find exactly once.
  page->finds[2].done(true);  // after the close
  EXPECT_EQ(c.findStatus.get_text().raw(), "");
  ASSERT_EQ(page->finds.size(), 4u);
  EXPECT_EQ(page->finds[3].text.rfind("__mrf_quiet_clear_", 0), 0u);
  EXPECT_EQ(page->finds[3].text.size(), std::string("__mrf_quiet_clear_").size() + 36);
  EXPECT_EQ(page->findsFinished, 1);

  // The next session starts with the reader again, and clears nothing it did not use.
  c.showFind();
  c.findNext();
  finds().back()->done(ScriptResult{Json{{"count", 1}, {"index", 1}}, std::nullopt});
  c.closeFind();
  // With the reader answering in this session, closing adds no clearing search, so the count stays
  // at four.
  EXPECT_EQ(page->finds.size(), 4u);
}

// Off a note, both copy commands do nothing and start no timer.
TEST_F(FindTest, CopyingPutsTheNoteLinkOnTheClipboardWithBriefFeedback) {
  show();
  auto& c = *controller;
  page->current = test::webUrl("/user/profile/5f00");
  c.copyNoteLink();
  c.copyAppNoteLink();
  EXPECT_EQ(c.moreButton.get_tooltip_text().raw(), "更多操作") << "no note, no copy";
  EXPECT_EQ(clock.pendingTimers(), 0u);

  onNote();
  c.copyNoteLink();
  // The plain copy places the note's web address on the clipboard; the button's tooltip,
  // accessibility label and checkmark image confirm it.
  EXPECT_EQ(clipboardText(), test::noteUrl().toString());
  EXPECT_EQ(c.moreButton.get_tooltip_text().raw(), "笔记链接已复制");
  EXPECT_EQ(c.moreButton.accessibilityLabel().raw(), "笔记链接已复制");
  EXPECT_EQ(c.moreButton.image(), QuietUI::symbol("checkmark", 15));
  clock.advance(1.0);
  c.copyAppNoteLink();
  const auto share = SharedNoteLink::shareURL(test::noteUrl());
  ASSERT_TRUE(share);
  EXPECT_EQ(clipboardText(), share->toString());
  EXPECT_EQ(c.moreButton.get_tooltip_text().raw(), "Marrowfinch分享链接已复制");
  // The second copy came 1.0 s after the first; the checkmark still shows 1.3 s after it and is
  // gone by 1.5 s, so the feedback period restarted from the second copy.
  clock.advance(1.3);
  EXPECT_EQ(c.moreButton.image(), QuietUI::symbol("checkmark", 15)) << "the second copy restarts the period";
  clock.advance(0.2);
  EXPECT_EQ(c.moreButton.image(), QuietUI::symbol("ellipsis", 15));
  EXPECT_EQ(c.moreButton.get_tooltip_text().raw(), "更多操作");
  EXPECT_EQ(c.moreButton.accessibilityLabel().raw(), "更多操作");
}

}  // namespace
}  // namespace mrf
