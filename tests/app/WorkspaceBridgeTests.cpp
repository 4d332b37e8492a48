// The bridge's workspace operations over a real WorkspaceController on the
// recording web-view port: what the pages send reaches the workspace, and the
// outcome of opening shared text comes back in the bridge's terms.
#include "app/gui/WorkspaceBridge.h"
#include "tests/workspace/WorkspaceHarness.h"
#include "web/SharedNoteLinkError.h"

namespace mrf::test {
namespace {

class WorkspaceBridgeTest : public WorkspaceHarness {
 protected:
  SharedTextOutcome open(const std::string& text) {
    std::optional<SharedTextOutcome> outcome;
    bridge().openSharedText(text, [&](SharedTextOutcome o) { outcome = o; });
    EXPECT_TRUE(test::runUntil([&] { return outcome.has_value(); }, std::chrono::milliseconds(5000))) << text;
    return outcome.value_or(SharedTextOutcome{SharedTextOutcome::Kind::cancelled, "#none"});
  }
  WorkspaceBridge& bridge() {
    if (!bridge_) bridge_ = std::make_unique<WorkspaceBridge>(*controller);
    return *bridge_;
  }
  void TearDown() override {
    bridge_.reset();
    WorkspaceHarness::TearDown();
  }

 private:
  std::unique_ptr<WorkspaceBridge> bridge_;
};

TEST_F(WorkspaceBridgeTest, SharedTextOpensTheNoteOrSaysWhyNot) {
  using Kind = SharedTextOutcome::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string message;
    std::optional<Url> loaded;
  } cases[] = {
      {"看看这篇 " + noteUrl().toString() + " 很好", Kind::opened, "", noteUrl()},
      {"没有链接的文字", Kind::noLink, "", std::nullopt},
      {noteUrl().toString() + " " + noteUrl("0123456789abcdef01234567").toString(), Kind::failed,
       std::string(SharedNoteLinkError(SharedNoteLinkError::multipleLinks).errorDescription()), std::nullopt},
  };
  for (const auto& c : cases) {
    page->loads.clear();
    const SharedTextOutcome outcome = open(c.text);
    EXPECT_EQ(outcome.kind, c.kind) << c.text;
    EXPECT_EQ(outcome.message, c.message) << c.text;
    if (c.loaded) {
      ASSERT_EQ(page->loads.size(), 1u) << c.text;
      EXPECT_EQ(page->loads[0], *c.loaded) << c.text;
    } else {
      EXPECT_TRUE(page->loads.empty()) << c.text;
    }
  }
}

TEST_F(WorkspaceBridgeTest, HomeSearchAndPageReportsReachTheWorkspace) {
  show(WorkspacePage::localHome());
  controller->navigationCommitted();
  bridge().submitHomeSearch("乌龙茶");
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(WorkspaceState::keywordOf(page->loads[0]), "乌龙茶");

  // A report is taken (it sets the title) only for the page shown.
  show(webUrl("/explore"));
  for (const auto& [payload, taken] : {std::pair{Json{{"url", "https://example.com/"}}, false}, std::pair{reportOf(), true}}) {
    controller->pageTitle = "before";
    bridge().report(payload);
    EXPECT_EQ(controller->pageTitle != "before", taken) << payload.dump();
  }
}

}  // namespace
}  // namespace mrf::test
