/*
 * Tests the menu model's plain functions directly, with no window or application. The functions
 * covered are the menu bar's layout, each command's state under a MenuContext, mnemonic escaping
 * of user text, the account menu's rows, and the order of account-switch refusals. Table-driven
 * cases carry a name or their inputs, which gtest prints beside a failing comparison.
 */
#include "app/MenuModel.h"

#include <gtest/gtest.h>

#include <set>

#include "app/AccountMenu.h"

namespace mrf {
namespace {

// Walks every item of every menu. std::set::insert returns false for a value already present, so a
// command or shortcut used twice fails and names the item that repeated it.
TEST(MenuModel, FiveMenusInOrderEachCommandOnceAndNoShortcutTwice) {
  std::vector<std::string> titles;
  std::set<MenuCommand> commands;
  std::set<std::string> accelerators;
  for (const auto& menu : menuBar()) {
    titles.push_back(menu.title);
    for (const auto& item : menu.items) {
      // Items with no command are left out of the command count, the shortcut check and the
      // action-name check.
      if (!item.command) continue;
      EXPECT_TRUE(commands.insert(*item.command).second) << item.title;
      if (!item.accelerator.empty()) {
        EXPECT_TRUE(accelerators.insert(item.accelerator).second) << item.accelerator;
      }
      // Every command must map to a non-empty action name, so no menu row is left without an
      // action.
      EXPECT_FALSE(actionName(*item.command).empty()) << item.title;
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Marrowfinch", "编辑", "浏览", "账号", "窗口"}));
  // 34 distinct commands across the five menus; adding or removing a command means changing this
  // count.
  EXPECT_EQ(commands.size(), 34u);
  EXPECT_TRUE(accelerators.count("F11"));
  EXPECT_TRUE(accelerators.count("<Control><Shift>m"));
  EXPECT_TRUE(accelerators.count("<Control>m"));
}

TEST(MenuModel, Validation) {
  MenuContext standard{true, false, WindowMode::standard, false, true, true, "返回搜索结果"};
  // Each variant copies standard and changes only the fields it sets, so a case that differs from
  // its standard twin shows the effect of that one field.
  MenuContext fullScreen = standard;
  fullScreen.fullScreen = true;
  fullScreen.pinned = true;
  MenuContext small = standard;
  small.mode = WindowMode::small;
  MenuContext loginResults = standard;
  loginResults.returnToSearchLabel = "登录后查看结果";
  loginResults.canFindInNote = false;
  // A value-initialized context; the cases below expect presets still enabled, find disabled and
  // the plain "返回搜索结果" title under it.
  MenuContext noWindow{};
  struct Case {
    const char* name;
    MenuCommand command;
    MenuContext context;
    MenuItemState expected;
  } cases[] = {
      {"small toggle, standard", MenuCommand::toggleSmallWindow, standard, {true, "切换小窗模式", {}}},
      {"small toggle, small", MenuCommand::toggleSmallWindow, small, {true, "返回标准窗口", {}}},
      {"small toggle, full screen", MenuCommand::toggleSmallWindow, fullScreen, {false, "切换小窗模式", {}}},
      {"compact, full screen", MenuCommand::compactWindow, fullScreen, {false, {}, {}}},
      {"standard, full screen", MenuCommand::standardWindow, fullScreen, {false, {}, {}}},
      {"preset, full screen", MenuCommand::presetCompactSearch, fullScreen, {false, {}, {}}},
      {"preset, reading, full screen", MenuCommand::presetComfortableReading, fullScreen, {false, {}, {}}},
      {"preset default, full screen", MenuCommand::presetDefaultSize, fullScreen, {false, {}, {}}},
      {"preset, no window", MenuCommand::presetDefaultSize, noWindow, {true, {}, {}}},
      {"pin, full screen", MenuCommand::togglePin, fullScreen, {true, {}, true}},
      {"pin, off", MenuCommand::togglePin, standard, {true, {}, false}},
      {"find, note", MenuCommand::findInPage, standard, {true, {}, {}}},
      {"find, no note", MenuCommand::findInPage, loginResults, {false, {}, {}}},
      {"find, no workspace", MenuCommand::findInPage, noWindow, {false, {}, {}}},
      {"return, login", MenuCommand::returnToSearch, loginResults, {true, "登录后查看结果", {}}},
      {"return, no workspace", MenuCommand::returnToSearch, noWindow, {true, "返回搜索结果", {}}},
      {"reload, full screen", MenuCommand::reload, fullScreen, {true, {}, {}}},
  };
  // The whole MenuItemState is compared with ==, so an empty brace in the expected state must also
  // be empty in the result.
  for (const auto& c : cases) EXPECT_EQ(validateMenuItem(c.command, c.context), c.expected) << c.name;
}

TEST(MenuModel, UserTextIsNoMnemonic) {
  // Each underscore is doubled so it shows literally instead of marking a mnemonic: "a_b_" becomes
  // "a__b__". Markup is left untouched.
  EXPECT_EQ(menuLabel("_"), "__");
  EXPECT_EQ(menuLabel("a_b_"), "a__b__");
  EXPECT_EQ(menuLabel("<b>工作</b>"), "<b>工作</b>");
}

TEST(AccountMenu, ItemsMarkTheCurrentAccountInRegistryOrder) {
  AccountProfiles registry;
  // The registry already holds the original account, so this add makes the second one; its name
  // contains an underscore on purpose.
  const AccountProfile second = registry.add("工作_号");
  auto items = accountMenuItems(registry, second.id);
  using K = AccountMenuItem::Kind;
  // Expected rows: open-current, a separator, the accounts in registry order with the current one
  // suffixed "（当前）" and flagged true, another separator, then add and rename.
  std::vector<AccountMenuItem> expected{
      {K::openCurrent, "登录或查看当前账号", std::nullopt, false},
      {K::separator, "", std::nullopt, false},
      {K::account, "原有账号", AccountProfile::originalID().string(), false},
      {K::account, "工作_号（当前）", second.id.string(), true},
      {K::separator, "", std::nullopt, false},
      {K::add, "添加账号…", std::nullopt, false},
      {K::rename, "重命名当前账号…", std::nullopt, false},
  };
  EXPECT_EQ(items, expected);
  // With two accounts present, the suggested name numbers the next one 3.
  EXPECT_EQ(suggestedAccountName(registry), "账号 3");
}

TEST(AccountMenu, RefusalsComeInOrder) {
  struct Case {
    bool download, video, unsent;
    SwitchRefusal expected;
  } cases[] = {
      {true, true, true, SwitchRefusal::downloading},
      {false, true, true, SwitchRefusal::videoFullScreen},
      {false, false, true, SwitchRefusal::unsentContent},
      {false, false, false, SwitchRefusal::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(switchRefusal(c.download, c.video, c.unsent), c.expected) << c.download << c.video << c.unsent;
  }
  EXPECT_EQ(switchRefusalNotice(SwitchRefusal::downloading), "正在下载，请在下载结束后切换账号。");
  EXPECT_EQ(switchRefusalNotice(SwitchRefusal::videoFullScreen), "请退出视频全屏后切换账号。");
  // Unlike the other two refusals, unsent content has no notice text.
  EXPECT_EQ(switchRefusalNotice(SwitchRefusal::unsentContent), std::nullopt);
}

}  // namespace
}  // namespace mrf
