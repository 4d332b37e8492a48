/*
 * Holds the menu bar as one static table, plus pure functions over it. They map each command to
 * its action name and window preset, compute each item's state from a MenuContext, and escape
 * underscores in labels. Titles and accelerators are fixed in the table, and validateMenuItem
 * gives only overrides, so a caller combines both.
 */
#include "app/MenuModel.h"

namespace mrf {

namespace {
// Builds a command item; the default empty accelerator means no shortcut.
MenuItemEntry item(MenuCommand command, std::string title, std::string accelerator = {}) {
  return MenuItemEntry{command, std::move(title), std::move(accelerator)};
}
// An entry with no command marks a separator.
MenuItemEntry separator() { return MenuItemEntry{}; }
}  // namespace

const std::vector<MenuEntry>& menuBar() {
  using C = MenuCommand;
  // A function-local static, so the table is built once on the first call and the returned
  // reference stays valid afterwards. The account menu is listed with no items and accounts set.
  static const std::vector<MenuEntry> menus{
      {"Marrowfinch",
       {item(C::about, "关于Marrowfinch"), separator(), item(C::settings, "设置…", "<Control>comma"),
        item(C::privacy, "隐私说明"), item(C::appSettings, "软件与隐私…"), item(C::downloadPage, "下载与版本…"),
        item(C::updates, "检查更新…"), separator(), item(C::hide, "隐藏Marrowfinch", "<Control>h"),
        item(C::quit, "退出Marrowfinch", "<Control>q")}},
      {"编辑",
       {item(C::undo, "撤销", "<Control>z"), item(C::cut, "剪切", "<Control>x"), item(C::copy, "复制", "<Control>c"),
        item(C::paste, "粘贴", "<Control>v"), item(C::selectAll, "全选", "<Control>a")}},
      {"浏览",
       {item(C::openSharedText, "打开分享文字…", "<Control>o"),
        item(C::pasteSharedNote, "粘贴并打开笔记", "<Control><Shift>v"), item(C::back, "后退", "<Control>bracketleft"),
        item(C::forward, "前进", "<Control>bracketright"), item(C::reload, "刷新", "<Control>r"),
        item(C::goHome, "搜索首页", "<Control>1"), item(C::focusCurrentSearch, "聚焦当前搜索", "<Control>l"),
        item(C::findInPage, "查找笔记文字", "<Control>f"), item(C::returnToSearch, "返回搜索结果"),
        item(C::finishSearch, "结束本次搜索"), item(C::toggleSidebar, "收起或展开侧栏"),
        item(C::openInBrowser, "在默认浏览器打开")}},
      {"账号", {}, true},
      {"窗口",
       {item(C::minimize, "最小化", "<Control>m"), item(C::toggleFullScreen, "切换全屏", "F11"),
        item(C::compactWindow, "紧凑窗口"), item(C::standardWindow, "标准窗口"),
        item(C::toggleSmallWindow, "切换小窗模式", "<Control><Shift>m"), item(C::togglePin, "窗口置顶"), separator(),
        item(C::presetCompactSearch, "紧凑搜索"), item(C::presetComfortableReading, "舒适阅读"),
        item(C::presetDefaultSize, "恢复默认尺寸")}},
  };
  return menus;
}

std::string_view actionName(MenuCommand command) {
  // Every enumerator has a case that returns a lowercase hyphenated name, with no "app." prefix.
  switch (command) {
    case MenuCommand::about: return "about";
    case MenuCommand::settings: return "settings";
    case MenuCommand::privacy: return "privacy";
    case MenuCommand::appSettings: return "app-settings";
    case MenuCommand::downloadPage: return "download-page";
    case MenuCommand::updates: return "updates";
    case MenuCommand::hide: return "hide";
    case MenuCommand::quit: return "quit";
    case MenuCommand::undo: return "undo";
    case MenuCommand::cut: return "cut";
    case MenuCommand::copy: return "copy";
    case MenuCommand::paste: return "paste";
    case MenuCommand::selectAll: return "select-all";
    case MenuCommand::openSharedText: return "open-shared-text";
    case MenuCommand::pasteSharedNote: return "paste-shared-note";
    case MenuCommand::back: return "back";
    case MenuCommand::forward: return "forward";
    case MenuCommand::reload: return "reload";
    case MenuCommand::goHome: return "go-home";
    case MenuCommand::focusCurrentSearch: return "focus-current-search";
    case MenuCommand::findInPage: return "find-in-page";
    case MenuCommand::returnToSearch: return "return-to-search";
    case MenuCommand::finishSearch: return "finish-search";
    case MenuCommand::toggleSidebar: return "toggle-sidebar";
    case MenuCommand::openInBrowser: return "open-in-browser";
    case MenuCommand::minimize: return "minimize";
    case MenuCommand::toggleFullScreen: return "toggle-full-screen";
    case MenuCommand::compactWindow: return "compact-window";
    case MenuCommand::standardWindow: return "standard-window";
    case MenuCommand::toggleSmallWindow: return "toggle-small-window";
    case MenuCommand::togglePin: return "toggle-pin";
    case MenuCommand::presetCompactSearch: return "preset-compact-search";
    case MenuCommand::presetComfortableReading: return "preset-comfortable-reading";
    case MenuCommand::presetDefaultSize: return "preset-default-size";
  }
  // Reached only for a value outside the enumeration, which yields an empty name.
  return {};
}

// Only the three preset items map to a preset; every other command yields nullopt.
std::optional<WindowPreset> presetOf(MenuCommand command) {
  switch (command) {
    case MenuCommand::presetCompactSearch: return WindowPreset::compactSearch;
    case MenuCommand::presetComfortableReading: return WindowPreset::comfortableReading;
    case MenuCommand::presetDefaultSize: return WindowPreset::defaultSize;
    default: return std::nullopt;
  }
}

MenuItemState validateMenuItem(MenuCommand command, const MenuContext& context) {
  // Defaults: enabled, no title override and no check mark.
  MenuItemState state;
  switch (command) {
    // The pin item only gets a check mark and stays enabled in every context.
    case MenuCommand::togglePin:
      state.checked = context.pinned;
      return state;
    case MenuCommand::findInPage:
      state.enabled = context.hasWorkspace && context.canFindInNote;
      return state;
    case MenuCommand::returnToSearch:
      // Falls back to the fixed title when there is no workspace or the label is empty; e.g.
      // hasWorkspace false with label "x" still gives 返回搜索结果.
      state.title = context.hasWorkspace && !context.returnToSearchLabel.empty() ? context.returnToSearchLabel
                                                                                 : std::string("返回搜索结果");
      return state;
    case MenuCommand::toggleSmallWindow:
      // Breaks instead of returning, so the small-window item also gets the window-size enabled
      // rule below.
      state.title = context.mode == WindowMode::small ? "返回标准窗口" : "切换小窗模式";
      break;
    case MenuCommand::compactWindow:
    case MenuCommand::standardWindow:
    case MenuCommand::presetCompactSearch:
    case MenuCommand::presetComfortableReading:
    case MenuCommand::presetDefaultSize:
      break;
    // Every other command keeps the default state.
    default:
      return state;
  }
  // The window-size items.
  state.enabled = !context.hasMainWindow || !context.fullScreen;
  return state;
}

// Doubles each underscore so GTK shows it literally, e.g. "a_b" becomes "a__b"; every other
// character is copied unchanged.
std::string menuLabel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace mrf
