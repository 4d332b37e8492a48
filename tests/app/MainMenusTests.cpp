/*
 * Builds `MainMenus` on one shared GTK application with a handler that records the commands and
 * account identities it receives, then checks the menu model, action states and shortcuts that
 * follow from the handler's `MenuContext`. Context changes reach the actions only through
 * `validate()`. Other tests send edit commands to the focused widget of a real window and check
 * that `AccountNamePrompt` answers with the text exactly as typed, or with nothing when closed.
 */
#include "app/gui/MainMenus.h"

#include <gtest/gtest.h>

#include "app/gui/AccountNamePrompt.h"
#include "tests/support/MainLoop.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;

// Records what the menus ask of it; `context` is read afresh on every `menuContext()` call, so a
// test edits its fields and then calls `validate()`.
struct RecordingHandler final : MenuHandler {
  MenuContext context{true, false, WindowMode::standard, false, true, false, "返回搜索结果"};
  std::vector<MenuCommand> performed;
  std::vector<std::string> selected;
  void perform(MenuCommand command) override { performed.push_back(command); }
  MenuContext menuContext() const override { return context; }
  void openCurrentAccount() override {}
  void addAccount() override {}
  void renameAccount() override {}
  void selectAccount(const std::string& identity) override { selected.push_back(identity); }
};

// One static application is shared by every test, so actions registered by one `MainMenus` stay
// looked up by name; `NON_UNIQUE` skips the single-instance check.
Glib::RefPtr<Gtk::Application> application() {
  static auto app = Gtk::Application::create("example.marrowfinch.MenuTests", Gio::Application::Flags::NON_UNIQUE);
  return app;
}

// Reads the string label of item `index`; the cast throws if the attribute is not a string.
std::string label(const Glib::RefPtr<Gio::MenuModel>& model, int index) {
  auto value = model->get_item_attribute(index, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
  return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
}

TEST(MainMenus, ValidationRewritesTitlesAndEnabledStates) {
  RecordingHandler handler;
  MainMenus menus(application(), handler);
  EXPECT_EQ(menus.menuBar()->get_n_items(), 5);
  EXPECT_EQ(label(menus.menuBar(), 4), "窗口");
  EXPECT_FALSE(application()->lookup_action("find-in-page")->get_enabled());
  EXPECT_EQ(menus.title(MenuCommand::toggleSmallWindow), "切换小窗模式");

  // These edits change nothing until `validate()` rereads the context below.
  handler.context.mode = WindowMode::small;
  handler.context.fullScreen = true;
  handler.context.pinned = true;
  handler.context.canFindInNote = true;
  menus.validate();
  EXPECT_EQ(menus.title(MenuCommand::toggleSmallWindow), "返回标准窗口");
  EXPECT_FALSE(application()->lookup_action("compact-window")->get_enabled());
  EXPECT_FALSE(application()->lookup_action("preset-default-size")->get_enabled());
  EXPECT_TRUE(application()->lookup_action("toggle-pin")->get_enabled());
  EXPECT_TRUE(application()->lookup_action("find-in-page")->get_enabled());
  bool pinned = false;
  // The stateful `toggle-pin` action mirrors `context.pinned`.
  application()->lookup_action("toggle-pin")->get_state(pinned);
  EXPECT_TRUE(pinned);

  // Activating an action forwards its command to `handler.perform`.
  application()->lookup_action("reload")->activate();
  EXPECT_EQ(handler.performed, std::vector<MenuCommand>{MenuCommand::reload});
  EXPECT_EQ(application()->get_accels_for_action("app.toggle-full-screen"), std::vector<Glib::ustring>{"F11"});
}

TEST(MainMenus, AccountItemsShowNamesAsTypedAndSelectByIdentity) {
  RecordingHandler handler;
  MainMenus menus(application(), handler);
  AccountProfiles registry;
  // The added account becomes current, so its item carries "（当前）".
  auto added = registry.add("a_b");
  menus.setAccounts(accountMenuItems(registry, added.id));
  auto accounts = menus.menuBar()->get_item_link(3, Gio::MenuModel::Link::SUBMENU);
  auto profiles = accounts->get_item_link(1, Gio::MenuModel::Link::SECTION);
  ASSERT_EQ(profiles->get_n_items(), 2);
  // The typed "a_b" shows as "a__b" because a single underscore in a GTK menu label marks a
  // mnemonic.
  EXPECT_EQ(label(profiles, 1), "a__b（当前）");
  Glib::ustring state;
  application()->lookup_action("select-account")->get_state(state);
  EXPECT_EQ(std::string(state), added.id.string());
  // The radio action's parameter is the identity string, which reaches `selectAccount` unchanged.
  application()->lookup_action("select-account")->activate_variant(
      Glib::Variant<Glib::ustring>::create(AccountProfile::originalID().string()));
  EXPECT_EQ(handler.selected, std::vector<std::string>{AccountProfile::originalID().string()});
}

TEST(MainMenus, EditCommandsReachTheFocusedField) {
  Gtk::Window window;
  Gtk::Entry entry;
  window.set_child(entry);
  window.present();
  entry.set_text("你好 hello");
  entry.grab_focus();
  ASSERT_TRUE(test::runUntil([&] { return window.get_focus() != nullptr; }, 5s));
  // "Select all" then "cut" empties the entry; with no window, routing reports false.
  EXPECT_TRUE(MainMenus::routeEditCommand(&window, MenuCommand::selectAll));
  EXPECT_TRUE(MainMenus::routeEditCommand(&window, MenuCommand::cut));
  EXPECT_EQ(entry.get_text(), "");
  EXPECT_FALSE(MainMenus::routeEditCommand(nullptr, MenuCommand::copy));
  window.destroy();
}

TEST(AccountNamePrompt, AnswersTheTextAsTypedOrNothing) {
  std::vector<std::optional<std::string>> answers;
  auto* prompt = AccountNamePrompt::ask(nullptr, "添加账号", "账号 2", [&](auto a) { answers.push_back(a); });
  EXPECT_EQ(prompt->entry().get_text(), "账号 2");
  ASSERT_TRUE(test::runUntil([&] { return prompt->get_mapped(); }, 5s));
  // Spaces, tags and a tab are kept: the answer is neither trimmed nor escaped.
  prompt->entry().set_text("  <b>x_</b>\t");
  EXPECT_TRUE(prompt->entry().get_activates_default());  // Return takes the default button, "继续"
  EXPECT_TRUE(prompt->entry().activate_action("default.activate"));
  ASSERT_TRUE(test::runUntil([&] { return !answers.empty(); }, 5s));  // a button clicks after its press animation
  prompt = AccountNamePrompt::ask(nullptr, "重命名当前账号", "原有账号", [&](auto a) { answers.push_back(a); });
  // Closing without "继续" answers `std::nullopt`; `runFor` lets that callback run before the count
  // is checked.
  prompt->close();
  test::runFor(100ms);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::optional<std::string>("  <b>x_</b>\t"));
  EXPECT_EQ(answers[1], std::nullopt);
}

}  // namespace
}  // namespace mrf
