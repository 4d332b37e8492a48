// The menus over a real workspace: a change of the workspace's state that
// loads no page and touches no history still reaches the menu items.
#include "app/gui/MainMenus.h"
#include "tests/workspace/WorkspaceHarness.h"

namespace mrf::test {
namespace {

// Answers the menus from the workspace, as the application does.
struct WorkspaceMenuHandler final : MenuHandler {
  explicit WorkspaceMenuHandler(const WorkspaceController& workspace) : workspace(workspace) {}
  void perform(MenuCommand) override {}
  MenuContext menuContext() const override {
    MenuContext context;
    context.hasMainWindow = true;
    context.hasWorkspace = true;
    context.canFindInNote = workspace.canFindInNote();
    context.returnToSearchLabel = workspace.returnToSearchLabel();
    return context;
  }
  void openCurrentAccount() override {}
  void addAccount() override {}
  void renameAccount() override {}
  void selectAccount(const std::string&) override {}
  const WorkspaceController& workspace;
};

class MenuValidationTest : public WorkspaceHarness {
 protected:
  static Glib::RefPtr<Gtk::Application> application() {
    static auto app =
        Gtk::Application::create("example.marrowfinch.MenuValidationTests", Gio::Application::Flags::NON_UNIQUE);
    return app;
  }
  bool findEnabled() const { return application()->lookup_action("find-in-page")->get_enabled(); }
};

TEST_F(MenuValidationTest, WorkspaceChangesWithoutLoadsOrHistoryReachTheMenus) {
  WorkspaceMenuHandler handler(*controller);
  MainMenus menus(application(), handler);
  int changes = 0;
  controller->setStateChanged([&] {
    ++changes;
    menus.validate();
  });
  EXPECT_FALSE(findEnabled());

  // Each step is a page report or an editor change only: the fake view loads
  // nothing and emits nothing.
  show(webUrl("/explore"));
  controller->report(reportOf({{"noteVisible", true}}));
  EXPECT_TRUE(findEnabled()) << "a note shown over the feed";
  controller->report(reportOf({{"noteVisible", true}, {"loginRequired", true}}));
  EXPECT_FALSE(findEnabled()) << "the note asks for a login";
  controller->report(reportOf({{"noteVisible", true}}));
  EXPECT_TRUE(findEnabled());
  controller->showSearchEditor();
  EXPECT_FALSE(findEnabled()) << "the search editor covers the note";
  controller->closeSearch();
  EXPECT_TRUE(findEnabled());

  // Results that need a login rename "返回搜索结果".
  visitResults("乌龙茶");
  EXPECT_EQ(menus.title(MenuCommand::returnToSearch), "返回搜索结果");
  controller->report(reportOf({{"loginRequired", true}}));
  EXPECT_EQ(menus.title(MenuCommand::returnToSearch), "登录后查看结果");
  EXPECT_FALSE(findEnabled());

  // A workspace that was shut down reports nothing more.
  controller->shutdown();
  const int before = changes;
  controller->refresh();
  EXPECT_EQ(changes, before);
}

}  // namespace
}  // namespace mrf::test
